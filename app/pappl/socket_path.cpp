// socket_path.cpp - the local socket of a server run as a system user.
//
// PAPPL 1.3.1 puts the socket of a server not run by root in the
// temporary directory under the user's id, where the sub-commands run by
// root or by an administrator never look (they try their own id, then
// root's /run/NAME.sock), and which a service's private /tmp hides anyway.
// This definition, taking PAPPL's calls first, lets such a server listen
// on /run/NAME/NAME.sock when that directory is its own (systemd's
// RuntimeDirectory=), and root's look-up find it there
// (fcapp::localSocketPath).
#include <cstring>

#include "access.h"

extern "C" char *_papplMainloopGetServerPath(const char *baseName, uid_t uid, char *buffer,
                                             size_t bufsize)
{
    if (!buffer || !bufsize)
        return nullptr;
    const std::string path =
        fcapp::localSocketPath(baseName ? baseName : "", uid, fcapp::runsAsServer());
    snprintf(buffer, bufsize, "%s", path.c_str());
    return buffer;
}
