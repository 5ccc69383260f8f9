// web_admin_unauthenticated.cpp - the administrative web pages without an
// authentication service.
//
// PAPPL 1.3.1's papplClientHTMLAuthorize lets every client through when no
// authentication service (and no web password) is set, remote ones
// included, so anyone on the network could add and delete printers,
// change the settings and read the log from the web interface, while the
// same changes over IPP are refused to them.  This definition, taking the
// calls of PAPPL's pages (and the app's) first, answers 403 Forbidden to a
// remote client when there is no authentication service, and to a local
// socket peer that is not an administrator; the rest is PAPPL's (with an
// authentication service: HTTP Basic over TLS, the admin group).
#include <dlfcn.h>

#include "access.h"

using namespace fcapp;

extern "C" bool papplClientHTMLAuthorize(pappl_client_t *client)
{
    using Fn = decltype(&papplClientHTMLAuthorize);
    static const Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "papplClientHTMLAuthorize"));
    if (!client || !next)
        return false;
    const Peer peer = peerOf(client);
    if (peer == Peer::LocalUser ||
        (peer == Peer::Remote && !authenticates(papplClientGetSystem(client)))) {
        papplLogClient(client, PAPPL_LOGLEVEL_WARN,
                       "Administrative page refused: no authentication service for this client.");
        papplClientRespond(client, HTTP_STATUS_FORBIDDEN, nullptr, nullptr, 0, 0);
        return false;
    }
    return next(client);
}
