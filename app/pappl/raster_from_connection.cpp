// raster_from_connection.cpp - PWG and Apple raster printed from the
// client's connection.
//
// PAPPL 1.3.1 spools every document except PWG and Apple raster, which it
// prints while the client sends them: a client that sends slowly, or stops,
// holds the printer until it hangs up, and a raster job that arrives while
// another prints is answered server-error-busy and aborted on receipt, a path
// that takes the printer's lock and then the system's (the reverse of
// PAPPL's state save and job cleaning, a deadlock).  Its read of the other
// documents has no bound either.  This definition of the function that
// receives a request's document takes PAPPL's call first and has the app's
// intake spool every document with a read timeout (app/pappl/intake.cpp); on a
// PAPPL whose job object is not laid out as expected it passes the call on.
#include <pappl/pappl.h>

#include <dlfcn.h>

#include "pappl/intake.h"

extern "C" void _papplJobCopyDocumentData(pappl_client_t *client, pappl_job_t *job)
{
    if (fcapp::receiveDocument(client, job))
        return;
    using Fn = decltype(&_papplJobCopyDocumentData);
    static const Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "_papplJobCopyDocumentData"));
    if (next)
        next(client, job);
}
