// state_lock.cpp - one server to a state file and to a spool directory.
#include "state_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace fcapp {

namespace {

// Locks path's file (opened with flags) for good: false only when another
// process holds it.
bool lockForGood(const std::string &path, int flags)
{
    const int fd = open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return true;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        return true; // the descriptor stays open, and the lock with it
    const int error = errno;
    close(fd);
    return error != EWOULDBLOCK;
}

} // namespace

bool lockStateAndSpool(const std::string &statePath, const std::string &spool, std::string &why)
{
    const std::string lock = statePath + ".lock";
    if (!lockForGood(lock, O_RDWR | O_CREAT)) {
        why =
            "the state file " + statePath + " is in use by another server (" + lock + " is locked)";
        return false;
    }
    if (!lockForGood(spool, O_RDONLY | O_DIRECTORY)) {
        why = "the spool directory " + spool + " is in use by another server";
        return false;
    }
    return true;
}

} // namespace fcapp
