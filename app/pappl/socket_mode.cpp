// socket_mode.cpp - the local socket's mode.
//
// PAPPL 1.3.1 listens on its local socket through libcups's
// httpAddrListen, which makes the socket file mode 0777: any local user
// can connect.  This definition, taking PAPPL's calls first, gives a local
// socket mode 0660 with the admin group able to connect
// (fcapp::secureLocalSocket) as soon as it listens; each connection's peer
// is checked as well (local_socket_peers.cpp), so the moment between the
// two grants nothing.
#include <dlfcn.h>
#include <sys/socket.h>

#include "access.h"

extern "C" int httpAddrListen(http_addr_t *addr, int port)
{
    using Fn = decltype(&httpAddrListen);
    static const Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "httpAddrListen"));
    if (!next)
        return -1;
    const int fd = next(addr, port);
    if (fd >= 0 && addr && httpAddrFamily(addr) == AF_LOCAL)
        fcapp::secureLocalSocket(addr->un.sun_path);
    return fd;
}
