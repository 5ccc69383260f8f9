// local_socket_peers.cpp - who may do what, from the local socket and with
// an authentication service.
//
// PAPPL 1.3.1 authorizes every client of its local socket for everything,
// whoever the connecting process runs as, so any local user who can reach
// the socket administers the server.  This definition, taking PAPPL's calls
// to _papplClientIsAuthorizedForGroup first, looks at the peer's
// credentials: root, the server's own user and members of the admin group
// administer; anyone else gets what a network client gets.
//
// With an authentication service, PAPPL 1.3.1 also lets any user who logs
// in administer when the admin group does not exist (its group id is then
// -1 and the membership test is skipped), and asks a login of every client
// for printing too.  Here a group that does not exist admits nobody, and
// printing stays open, as on any network printer, when the printer has no
// print group.
#include <dlfcn.h>

#include "access.h"

using namespace fcapp;

extern "C" http_status_t _papplClientIsAuthorizedForGroup(pappl_client_t *client, bool allowRemote,
                                                          const char *group, gid_t groupId)
{
    using Fn = decltype(&_papplClientIsAuthorizedForGroup);
    static const Fn next =
        reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "_papplClientIsAuthorizedForGroup"));
    if (!client || !next)
        return HTTP_STATUS_FORBIDDEN;
    pappl_system_t *system = papplClientGetSystem(client);
    switch (peerOf(client)) {
    case Peer::LocalAdmin: return HTTP_STATUS_CONTINUE;
    case Peer::LocalUser:
        // What a network client gets, without a login (none through the
        // socket): printing, where it needs no group.
        return allowRemote && (!group || !authenticates(system)) ? HTTP_STATUS_CONTINUE
                                                                 : HTTP_STATUS_FORBIDDEN;
    case Peer::Loopback:
    case Peer::Remote: break;
    }
    if (!authenticates(system))
        return next(client, allowRemote, group, groupId);
    if (allowRemote && !group)
        return HTTP_STATUS_CONTINUE;
    char adminGroup[256];
    if (group && papplSystemGetAdminGroup(system, adminGroup, sizeof(adminGroup)) &&
        !strcmp(group, adminGroup))
        groupId = adminGroupId();
    if (groupId == gid_t(-1))
        return HTTP_STATUS_FORBIDDEN;
    return next(client, allowRemote, group, groupId);
}
