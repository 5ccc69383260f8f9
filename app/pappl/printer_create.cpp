// printer_create.cpp - papplPrinterCreate taken over once for the
// workarounds that need it: file_device_path.cpp (where a file: printer may
// write) decides whether the printer is made, runtime_dnssd.cpp (DNS-SD of
// printers made while the server runs) acts once it is.
#include "printer_create.h"

#include <dlfcn.h>

#include <cerrno>

extern "C" pappl_printer_t *papplPrinterCreate(pappl_system_t *system, int printerId,
                                               const char *printerName, const char *driverName,
                                               const char *deviceId, const char *deviceUri)
{
    using Fn = decltype(&papplPrinterCreate);
    static const Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "papplPrinterCreate"));
    if (!next) {
        errno = ENOSYS;
        return nullptr;
    }
    if (!fcapp::pappl::allowPrinterCreate(system, printerName, deviceUri))
        return nullptr;
    pappl_printer_t *printer =
        next(system, printerId, printerName, driverName, deviceId, deviceUri);
    if (printer)
        fcapp::pappl::printerWasCreated(system, printer);
    return printer;
}
