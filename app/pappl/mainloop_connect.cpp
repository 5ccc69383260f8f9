// mainloop_connect.cpp - sub-commands that cannot reach the server.
//
// PAPPL 1.3.1's sub-commands (add, status, ...) start a server of their own
// when they cannot connect to one, whatever the reason: a user whom the
// socket's mode keeps out gets a second server's start-up error, a ten
// second wait and "Host is down", and "status" says "Server is not running"
// of a server that runs.  This server cannot be started that way (it needs
// its state file and spool), so this definition, taking PAPPL's calls
// first, connects as PAPPL does without starting anything and, when that
// fails, says why: permission denied on the socket (and exits 1, so that no
// caller reports the server as stopped), or no server running.
#include <pappl/pappl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <initializer_list>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

extern "C" char *_papplMainloopGetServerPath(const char *baseName, uid_t uid, char *buffer,
                                             size_t bufsize);

namespace {

// Whether connecting to the socket at path fails for want of permission.
bool deniedAt(const char *path)
{
    sockaddr_un addr{};
    if (strlen(path) >= sizeof addr.sun_path)
        return false;
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, path);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool denied = connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 &&
                        (errno == EACCES || errno == EPERM);
    close(fd);
    return denied;
}

} // namespace

extern "C" http_t *_papplMainloopConnect(const char *baseName, bool autoStart)
{
    using Fn = decltype(&_papplMainloopConnect);
    static const Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "_papplMainloopConnect"));
    if (!next)
        return nullptr;
    if (http_t *http = next(baseName, false))
        return http;
    const char *name = baseName ? baseName : "";
    char path[1024];
    for (const uid_t uid : {getuid(), uid_t(0)}) {
        if (!_papplMainloopGetServerPath(name, uid, path, sizeof path) || !deniedAt(path))
            continue;
        fprintf(stderr,
                "%s: %s: Permission denied (the server takes commands from root and its "
                "administrators only).\n",
                name, path);
        exit(1);
    }
    if (autoStart)
        fprintf(stderr,
                "%s: Server is not running (start it with \"%s server -o state-file=FILE -o "
                "spool-directory=DIR\", or its service).\n",
                name, name);
    return nullptr;
}
