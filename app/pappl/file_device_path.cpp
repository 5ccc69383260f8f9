// file_device_path.cpp - where a file: printer may write.
//
// PAPPL 1.3.1 creates a printer on any file: URI it is given, from IPP
// Create-Printer, the web page's Add Printer or the add sub-command, and
// its jobs then write that file as the server's user: whoever may add a
// printer may overwrite any file the server can.  The app's papplPrinterCreate
// (printer_create.cpp) and papplDeviceIsSupported, taking PAPPL's calls
// first, refuse a file: URI outside the file device
// directory (fcapp::deviceUriAllowed) while the server runs: Create-Printer
// answers that the device URI is not supported, the web page "Permission
// denied", and the log says why.  Printers read from the state file
// before the server runs were created by an administrator and are kept.
#include <dlfcn.h>

#include <cerrno>

#include "access.h"
#include "printer_create.h"

using namespace fcapp;

bool fcapp::pappl::allowPrinterCreate(pappl_system_t *system, const char *printerName,
                                      const char *deviceUri)
{
    std::string reason;
    if (system && papplSystemIsRunning(system) && !deviceUriAllowed(deviceUri, reason)) {
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "Printer '%s' not created: %s.",
                 printerName ? printerName : "", reason.c_str());
        errno = EACCES;
        return false;
    }
    return true;
}

extern "C" bool papplDeviceIsSupported(const char *uri)
{
    using Fn = decltype(&papplDeviceIsSupported);
    static const Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "papplDeviceIsSupported"));
    std::string reason;
    if (runsAsServer() && !deviceUriAllowed(uri, reason)) {
        papplLog(serverSystem(), PAPPL_LOGLEVEL_ERROR, "Device URI '%s' refused: %s.",
                 uri ? uri : "", reason.c_str());
        return false;
    }
    return next && next(uri);
}
