// thread_per_client.cpp - one thread for every connection PAPPL accepts.
//
// PAPPL 1.3.1 starts a thread for each connection it accepts and keeps it
// while the connection is open, idle or not (30 seconds between requests),
// up to a limit it derives from the file and memory limits (tens of
// thousands): 2,000 idle connections are 2,000 threads, and a client that
// opens connections faster than they time out exhausts the process.  This
// definition of the function that accepts a connection takes PAPPL's call
// first, lets PAPPL accept it and hands it to the app's bounded pool
// (app/connections.cpp); PAPPL gets no client back and starts no thread.
#include <pappl/pappl.h>

#include <dlfcn.h>

#include "connections.h"

extern "C" pappl_client_t *_papplClientCreate(pappl_system_t *system, int sock)
{
    using Fn = decltype(&_papplClientCreate);
    static const Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "_papplClientCreate"));
    pappl_client_t *client = next ? next(system, sock) : nullptr;
    if (client)
        fcapp::adoptConnection(system, client);
    return nullptr;
}
