// file_device_path.cpp - where a file: printer may write.
//
// PAPPL 1.3.1 creates a printer on any file: URI it is given, from IPP
// Create-Printer, the web page's Add Printer or the add sub-command, and
// its jobs then write that file as the server's user: whoever may add a
// printer may overwrite any file the server can.  The app's papplPrinterCreate
// (printer_create.cpp) and papplDeviceIsSupported, taking PAPPL's calls
// first, refuse a file: URI outside the file device
// directory (fcapp::deviceUriAllowed) while the server runs: Create-Printer
// answers that the device URI is not supported and why (PAPPL's answer,
// "Unsupported smi55357-device-uri uri value.", gave no reason: its
// papplClientRespondIPPUnsupported, taken first here, puts the reason of
// the refusal on the same thread in its status message), the web page
// the same in its banner (web_config_checked.cpp, in place of "Permission
// denied"), and the log says why.  Printers read from the state file
// before the server runs were created by an administrator and are kept.
//
// PAPPL also supports a file: URI only when its path already exists and is
// writable, while the app's file device makes a missing file (device_file.cpp):
// a new file in a writable directory is supported here, and a path that
// cannot be written is refused with the reason.
#include <dlfcn.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "access.h"
#include "printer_create.h"

using namespace fcapp;

namespace {

// Why this thread's last device URI was refused, until it is answered.
thread_local std::string refusedDevice;

// The path of a file: URI, without PAPPL's "?ext=..." options; empty when
// the URI cannot be read.
std::string filePathOf(const char *uri)
{
    char scheme[32], userpass[256], host[256], resource[1024];
    int port = 0;
    if (httpSeparateURI(HTTP_URI_CODING_ALL, uri, scheme, sizeof(scheme), userpass,
                        sizeof(userpass), host, sizeof(host), &port, resource,
                        sizeof(resource)) < HTTP_URI_STATUS_OK)
        return "";
    std::string path = resource;
    if (const size_t query = path.find('?'); query != std::string::npos)
        path.erase(query);
    return path;
}

// Whether the file device can write path: the file or directory there, or
// a new file in its directory.
bool fileDeviceWritable(const std::string &path, std::string &reason)
{
    if (access(path.c_str(), W_OK) == 0)
        return true;
    if (errno == ENOENT) {
        const size_t slash = path.rfind('/');
        const std::string dir = slash == 0 ? "/" : path.substr(0, slash);
        if (slash != std::string::npos && access(dir.c_str(), W_OK) == 0)
            return true;
    }
    reason = "cannot write " + path + ": " + std::strerror(errno);
    return false;
}

} // namespace

bool fcapp::pappl::allowPrinterCreate(pappl_system_t *system, const char *printerName,
                                      const char *deviceUri)
{
    std::string reason;
    if (system && papplSystemIsRunning(system) && !deviceUriAllowed(deviceUri, reason)) {
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "Printer '%s' not created: %s.",
                 printerName ? printerName : "", reason.c_str());
        refusedDevice = reason;
        errno = EACCES;
        return false;
    }
    refusedDevice.clear();
    return true;
}

std::string fcapp::pappl::takeDeviceRefusal()
{
    std::string reason;
    reason.swap(refusedDevice);
    return reason;
}

extern "C" bool papplDeviceIsSupported(const char *uri)
{
    using Fn = decltype(&papplDeviceIsSupported);
    static const Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "papplDeviceIsSupported"));
    std::string reason;
    if (runsAsServer() && !deviceUriAllowed(uri, reason)) {
        papplLog(serverSystem(), PAPPL_LOGLEVEL_ERROR, "Device URI '%s' refused: %s.",
                 uri ? uri : "", reason.c_str());
        refusedDevice = reason;
        return false;
    }
    refusedDevice.clear();
    if (uri && !strncasecmp(uri, "file:", 5)) {
        if (!fileDeviceWritable(filePathOf(uri), reason)) {
            papplLog(serverSystem(), PAPPL_LOGLEVEL_ERROR, "Device URI '%s' refused: %s.", uri,
                     reason.c_str());
            refusedDevice = reason;
            return false;
        }
        return true;
    }
    return next && next(uri);
}

extern "C" void papplClientRespondIPPUnsupported(pappl_client_t *client, ipp_attribute_t *attr)
{
    using Fn = decltype(&papplClientRespondIPPUnsupported);
    static const Fn next =
        reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "papplClientRespondIPPUnsupported"));
    if (next)
        next(client, attr);
    const char *name = attr ? ippGetName(attr) : nullptr;
    if (!name || strcmp(name, "smi55357-device-uri"))
        return;
    const std::string reason = fcapp::pappl::takeDeviceRefusal();
    if (reason.empty())
        return;
    ipp_t *response = papplClientGetResponse(client);
    ipp_attribute_t *message =
        response ? ippFindAttribute(response, "status-message", IPP_TAG_TEXT) : nullptr;
    const std::string text = "Device URI refused: " + reason + ".";
    if (message)
        ippSetString(response, &message, 0, text.c_str());
}
