// connections.h - client connections served by a bounded set of threads.
//
// A connection has a thread only while a request of its own is being read
// or answered.  Between requests (and before its first) it waits, with every
// other idle connection, in one poll on one thread, and is closed after
// kIdleSeconds without a request.  At most kMaxConnections are open: one
// more closes the connection that has been idle longest, or, when none is
// idle, is itself closed at once.  At most kMaxServing requests are served
// at a time; a connection with a request waits for a free thread.
#ifndef FCAPP_CONNECTIONS_H
#define FCAPP_CONNECTIONS_H

#include <pappl/pappl.h>

namespace fcapp {

constexpr int kMaxConnections = 128;
constexpr int kMaxServing = 64;
constexpr int kIdleSeconds = 30;

// Takes over a connection PAPPL has just accepted.
void adoptConnection(pappl_system_t *system, pappl_client_t *client);

} // namespace fcapp

#endif // FCAPP_CONNECTIONS_H
