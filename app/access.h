// access.h - who may administer the server, and what a printer's device may be.
//
// Administration (adding, changing and deleting printers, the system's
// settings, shutting down, the administrative web pages) is allowed to:
//  - a client of the local socket whose peer is root, the server's own user
//    or a member of the admin group (SO_PEERCRED);
//  - without an authentication service, a client on the loopback interface;
//  - with one (auth-service), a client that logs in (HTTP Basic through PAM)
//    as a member of the admin group, over TLS unless it is on loopback.
// Printing and reading status are open to every client.
//
// A file: device must lie under the configured file device directory; with
// none, no file: printer can be created while the server runs.  Printers
// read from the server's own state file before it runs are kept as they are.
#ifndef FCAPP_ACCESS_H
#define FCAPP_ACCESS_H

#include <pappl/pappl.h>
#include <sys/types.h>

#include <string>

namespace fcapp {

// The admin group when the admin-group option is not given: Debian's group
// of print administrators.
constexpr const char *kDefaultAdminGroup = "lpadmin";

// Read the server's access options (admin-group, file-device-directory) and
// apply them to system.  False with a message on standard error when an
// option cannot be used.
bool configureAccess(pappl_system_t *system, int numOptions, cups_option_t *options);

// Where a client connects from.
enum class Peer {
    LocalAdmin, // local socket: root, the server's user or a process in the admin group
    LocalUser,  // local socket: anyone else
    Loopback,   // TCP on the loopback interface
    Remote,     // TCP from anywhere else
};
Peer peerOf(pappl_client_t *client);

// The admin group's id, or -1 when none is set or it does not exist.
gid_t adminGroupId();

// The id of the named group, or -1.
gid_t groupIdOf(const char *name);

// Whether the system authenticates clients (an auth-service is set).
bool authenticates(pappl_system_t *system);

// Whether device_uri may be given to a printer created now.  A file: URI
// must name the file device directory or a path under it, after resolving
// symbolic links and "..".  Other schemes are PAPPL's business.  reason
// says why not.
bool deviceUriAllowed(const char *deviceUri, std::string &reason);

// Set the file device directory (an absolute path to a directory; nullptr
// or "" for none).  False with a message on standard error when it is not.
bool configureFileDevices(const char *directory);

// The configured file device directory, resolved ("" for none).
const std::string &fileDeviceDirectory();

// The server's local socket for a program named base run by uid: a server
// run by root listens on /run/BASE.sock; one run by another user listens
// on /run/BASE/BASE.sock when that directory is its own (systemd's
// RuntimeDirectory=), else on the per-user socket in the temporary
// directory.  A client looking for root's server takes /run/BASE/BASE.sock
// when it exists.
std::string localSocketPath(const std::string &base, uid_t uid, bool server);

// Whether this process is the server (configureAccess was called), and its
// system.
bool runsAsServer();
pappl_system_t *serverSystem();

// Give the local socket at path its mode and owner: 0660, the admin group
// able to connect (by group ownership when possible, otherwise by an ACL
// entry), nobody else.
void secureLocalSocket(const char *path);

} // namespace fcapp

// PAPPL's own authorization check (not in its public headers); the app's
// definition comes first (pappl/local_socket_peers.cpp).
extern "C" http_status_t _papplClientIsAuthorizedForGroup(pappl_client_t *client, bool allowRemote,
                                                          const char *group, gid_t groupId);

#endif // FCAPP_ACCESS_H
