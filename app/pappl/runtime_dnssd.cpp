// runtime_dnssd.cpp - DNS-SD for printers created while the server runs.
//
// PAPPL 1.3.1 advertises printers only when the system starts (and when a
// printer's name, location or geo-location changes); papplPrinterCreate
// does not register a printer created later, so one added by the "add"
// sub-command, IPP or the web page is not on DNS-SD until a restart.  This
// definition registers such a printer under its DNS-SD name once PAPPL has
// created it.  Deleting a printer already withdraws its registration.
#include <pappl/pappl.h>

#include <dlfcn.h>

extern "C" pappl_printer_t *papplPrinterCreate(pappl_system_t *system, int printer_id,
                                               const char *printer_name, const char *driver_name,
                                               const char *device_id, const char *device_uri)
{
    using Fn = decltype(&papplPrinterCreate);
    static const Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "papplPrinterCreate"));
    if (!next)
        return nullptr;
    pappl_printer_t *printer =
        next(system, printer_id, printer_name, driver_name, device_id, device_uri);
    if (printer && papplSystemIsRunning(system)) {
        char name[256];
        if (papplPrinterGetDNSSDName(printer, name, sizeof(name)) && name[0])
            papplPrinterSetDNSSDName(printer, name);
    }
    return printer;
}
