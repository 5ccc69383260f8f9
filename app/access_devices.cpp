// access_devices.cpp - file: devices only under the file device directory.
//
// A file: printer writes each job, as the server's user, to the path its
// device URI names.  Whoever can create a printer could otherwise have any
// file written, so a printer created while the server runs may only name
// the configured directory or a path under it (CUPS's FileDevice rule).
// A path with a ".." component is refused; the rest is resolved, so
// symbolic links and doubled slashes cannot lead out of the directory.
#include "access.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

namespace fcapp {

namespace {

constexpr size_t kPapplResourceSize = 256;

std::string &directory()
{
    static std::string d;
    return d;
}

// realpath() of path, or of its directory plus its last component when the
// file does not exist yet (a device file the first job creates).
bool resolvePath(const std::string &path, std::string &resolved)
{
    char buffer[PATH_MAX];
    if (realpath(path.c_str(), buffer)) {
        resolved = buffer;
        return true;
    }
    if (errno != ENOENT)
        return false;
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return false;
    const std::string name = path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return false;
    const std::string parent = slash ? path.substr(0, slash) : "/";
    if (!realpath(parent.c_str(), buffer))
        return false;
    resolved = buffer;
    if (resolved != "/")
        resolved += '/';
    resolved += name;
    return true;
}

bool hasDotDot(const std::string &path)
{
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (path.compare(start, end - start, "..") == 0)
            return true;
        start = end + 1;
    }
    return false;
}

bool isUnder(const std::string &path, const std::string &dir)
{
    if (path == dir)
        return true;
    if (dir == "/")
        return true;
    return path.size() > dir.size() && !path.compare(0, dir.size(), dir) && path[dir.size()] == '/';
}

} // namespace

bool configureFileDevices(const char *dir)
{
    directory().clear();
    if (!dir || !*dir)
        return true;
    char buffer[PATH_MAX];
    struct stat st;
    if (*dir != '/' || !realpath(dir, buffer) || stat(buffer, &st) || !S_ISDIR(st.st_mode)) {
        fprintf(stderr,
                "fc-printer-app: file-device-directory '%s' is not an absolute path to a "
                "directory.\n",
                dir);
        return false;
    }
    directory() = buffer;
    return true;
}

const std::string &fileDeviceDirectory()
{
    return directory();
}

bool deviceUriAllowed(const char *deviceUri, std::string &reason)
{
    if (!deviceUri || strncasecmp(deviceUri, "file:", 5))
        return true;
    char scheme[32], userpass[256], host[256], resource[1024];
    int port = 0;
    if (httpSeparateURI(HTTP_URI_CODING_ALL, deviceUri, scheme, sizeof(scheme), userpass,
                        sizeof(userpass), host, sizeof(host), &port, resource,
                        sizeof(resource)) < HTTP_URI_STATUS_OK) {
        reason = "bad file: device URI";
        return false;
    }
    if (directory().empty()) {
        reason = "file: devices are not allowed (no file-device-directory is set)";
        return false;
    }
    if (*host && strcasecmp(host, "localhost")) {
        reason = "a file: device must be on this host";
        return false;
    }
    // PAPPL reads "?ext=..." after the path as the output file's extension.
    std::string path = resource;
    if (const size_t query = path.find('?'); query != std::string::npos)
        path.erase(query);
    // PAPPL opens the device with the path cut to 255 bytes, so a longer
    // one would not be the path checked here.
    std::string resolved;
    if (path.empty() || path[0] != '/' || path.size() >= kPapplResourceSize || hasDotDot(path) ||
        !resolvePath(path, resolved) || !isUnder(resolved, directory())) {
        reason = "a file: device must lie under " + directory();
        return false;
    }
    return true;
}

} // namespace fcapp
