// access_socket.cpp - where the local socket is and who may connect to it.
#include "access.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace fcapp {

namespace {

pappl_system_t *serverRole = nullptr;

bool isSocket(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// A directory that only this process's user can write: systemd's
// RuntimeDirectory= for the service's user.
bool isOwnDirectory(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           !(st.st_mode & (S_IWGRP | S_IWOTH));
}

bool inGroup(gid_t gid)
{
    if (getegid() == gid)
        return true;
    const int count = getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    const int got = getgroups(count, groups.data());
    for (int i = 0; i < got; ++i)
        if (groups[size_t(i)] == gid)
            return true;
    return false;
}

// The kernel's POSIX ACL extended attribute (linux/posix_acl_xattr.h).
struct AclEntry {
    uint16_t tag;
    uint16_t perm;
    uint32_t id;
};
constexpr uint32_t kAclVersion = 2;
constexpr uint16_t kUserObj = 0x01, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10, kOther = 0x20;
constexpr uint16_t kReadWrite = 6;
constexpr uint32_t kUndefinedId = uint32_t(-1);

// Owner and group read-write through an ACL entry, nobody else: for a
// server that is not a member of the admin group (it cannot give the socket
// to that group, but as its owner it can name the group in its ACL).
bool grantGroupByAcl(const char *path, gid_t gid)
{
    // Entries in the kernel's order: by tag, then by id.
    const struct {
        uint32_t version;
        AclEntry entries[5];
    } acl = {kAclVersion,
             {{kUserObj, kReadWrite, kUndefinedId},
              {kGroupObj, 0, kUndefinedId},
              {kGroup, kReadWrite, uint32_t(gid)},
              {kMask, kReadWrite, kUndefinedId},
              {kOther, 0, kUndefinedId}}};
    return setxattr(path, "system.posix_acl_access", &acl, sizeof(acl), 0) == 0;
}

} // namespace

void setServerRole(pappl_system_t *system)
{
    serverRole = system;
}

pappl_system_t *serverSystem()
{
    return serverRole;
}

std::string localSocketPath(const std::string &base, uid_t uid, bool server)
{
    const std::string system = "/run/" + base + ".sock";
    const std::string runtimeDir = "/run/" + base;
    const std::string runtime = runtimeDir + "/" + base + ".sock";
    if (uid == 0) {
        if (const char *snap = getenv("SNAP_COMMON"))
            return std::string(snap) + "/" + base + ".sock";
        if (!server && !isSocket(system) && isSocket(runtime))
            return runtime;
        return system;
    }
    if (server && isOwnDirectory(runtimeDir))
        return runtime;
    return std::string(papplGetTempDir()) + "/" + base + std::to_string(uid) + ".sock";
}

bool runsAsServer()
{
    return serverRole != nullptr;
}

void secureLocalSocket(const char *path)
{
    struct stat st;
    if (lstat(path, &st) || !S_ISSOCK(st.st_mode) || st.st_uid != geteuid())
        return;
    const gid_t gid = adminGroupId();
    if (gid != gid_t(-1) && (geteuid() == 0 || inGroup(gid)) && chown(path, uid_t(-1), gid) == 0) {
        chmod(path, 0660);
        return;
    }
    chmod(path, 0600);
    if (gid != gid_t(-1))
        grantGroupByAcl(path, gid);
}

} // namespace fcapp
