// mainloop_shutdown.cpp - the "shutdown" sub-command.
//
// PAPPL 1.3.1's "shutdown" returns as soon as the server has the request,
// while the server goes on until its active jobs end (up to a minute), so
// "status" still says it runs.  This definition takes the sub-command over
// (app/subcommands.cpp): it waits until the server has stopped, at most a
// little longer than the server's own minute, and says what it waits for.
#include <pappl/pappl.h>

#include "../subcommands.h"

extern "C" int _papplMainloopShutdownServer(const char *base_name, int, cups_option_t *)
{
    return fcapp::shutdownServer(base_name, std::chrono::seconds(75));
}
