// access.cpp - the server's access options, its clients' peers and who is
// an administrator.
#include "access.h"

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace fcapp {

namespace {

// Tells administrators from other clients by the credentials the kernel reports for a local
// socket's peer. configureAccess stores the admin group's name and id in one static config,
// adminGroupId reads the id back, and peerOf classifies a connection through isAdminPeer. An id of
// gid_t(-1) means no group throughout, which leaves only root and the server's own user as
// administrators.
struct AccessConfig {
    std::mutex lock; // guards the group id, looked up again when unknown
    std::string adminGroup;
    gid_t adminGid = gid_t(-1);
};

AccessConfig &config()
{
    static AccessConfig c;
    return c;
}

gid_t lookUpGroup(const std::string &name)
{
    // The word "none" switches the group off, so a real group of that name is never looked up.
    if (name.empty() || name == "none")
        return gid_t(-1);
    std::vector<char> buffer(16384);
    struct group entry;
    struct group *found = nullptr;
    // A missing group is reported as success with found left null, so both are tested. An entry
    // too big for the buffer also counts as no group.
    if (getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) || !found)
        return gid_t(-1);
    return found->gr_gid;
}

bool userInGroup(uid_t uid, gid_t gid)
{
    std::vector<char> buffer(16384);
    struct passwd entry;
    struct passwd *user = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &user) || !user)
        return false;
    if (user->pw_gid == gid)
        return true;
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // With more than 64 groups the call returns -1 and sets count to the number needed: for 70,
    // the vector grows to 70 and the second call fills it.
    if (getgrouplist(user->pw_name, user->pw_gid, groups.data(), &count) < 0) {
        groups.resize(size_t(count));
        if (getgrouplist(user->pw_name, user->pw_gid, groups.data(), &count) < 0)
            return false;
    }
    for (int i = 0; i < count; ++i)
        if (groups[size_t(i)] == gid)
            return true;
    return false;
}

// The groups the connecting process had when it connected, as the kernel
// checked them against the socket file's mode; the user database when the
// kernel cannot tell.
bool isAdminPeer(int fd, const struct ucred &cred)
{
    if (cred.uid == 0 || cred.uid == geteuid())
        return true;
    const gid_t admin = adminGroupId();
    if (admin == gid_t(-1))
        return false;
    // The peer's primary group need not appear in its supplementary list, so it is compared
    // separately.
    if (cred.gid == admin)
        return true;
    std::vector<gid_t> groups(256);
    socklen_t length = socklen_t(groups.size() * sizeof(gid_t));
    // The kernel sets length to the bytes it filled, so 12 bytes are 3 groups. A peer with more
    // than 256 groups makes the call fail and falls through to the user database.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) == 0) {
        for (size_t i = 0; i < length / sizeof(gid_t); ++i)
            if (groups[i] == admin)
                return true;
        return false;
    }
    return userInGroup(cred.uid, admin);
}

bool isLoopback(http_addr_t *addr)
{
    return addr && httpAddrLocalhost(addr);
}

} // namespace

void setServerRole(pappl_system_t *system);       // access_socket.cpp

bool configureAccess(pappl_system_t *system, int numOptions, cups_option_t *options)
{
    const char *group = cupsGetOption("admin-group", numOptions, options);
    if (!group || !*group)
        group = kDefaultAdminGroup;
    {
        // The block ends before adminGroupId is called below, because that takes the same
        // non-recursive mutex and would deadlock.
        std::lock_guard<std::mutex> hold(config().lock);
        config().adminGroup = group;
        config().adminGid = lookUpGroup(group);
    }
    if (adminGroupId() == gid_t(-1) && strcmp(group, "none"))
        fprintf(stderr,
                "fc-printer-app: admin group '%s' does not exist: only root and the server's "
                "user administer.\n",
                group);
    papplSystemSetAdminGroup(system, group);
    setServerRole(system);
    // A missing admin group only warns; the file device directory alone decides the result.
    return configureFileDevices(cupsGetOption("file-device-directory", numOptions, options));
}

gid_t adminGroupId()
{
    std::lock_guard<std::mutex> hold(config().lock);
    // A group created after the server started (a package installed later)
    // is found on the next look-up.
    if (config().adminGid == gid_t(-1) && !config().adminGroup.empty())
        config().adminGid = lookUpGroup(config().adminGroup);
    return config().adminGid;
}

gid_t groupIdOf(const char *name)
{
    return name ? lookUpGroup(name) : gid_t(-1);
}

bool authenticates(pappl_system_t *system)
{
    const char *service = papplSystemGetAuthService(system);
    return service != nullptr;
}

Peer peerOf(pappl_client_t *client)
{
    http_t *http = papplClientGetHTTP(client);
    http_addr_t *addr = http ? httpGetAddress(http) : nullptr;
    if (addr && httpAddrFamily(addr) == AF_LOCAL) {
        struct ucred cred {};
        socklen_t length = sizeof(cred);
        // If the credentials cannot be read, the client is still local but gets no administrator
        // rights.
        if (getsockopt(httpGetFd(http), SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 &&
            length == sizeof(cred) && isAdminPeer(httpGetFd(http), cred))
            return Peer::LocalAdmin;
        return Peer::LocalUser;
    }
    // A null address fails isLoopback and so counts as Remote.
    return isLoopback(addr) ? Peer::Loopback : Peer::Remote;
}

} // namespace fcapp
