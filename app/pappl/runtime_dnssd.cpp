// runtime_dnssd.cpp - DNS-SD for printers created while the server runs.
//
// PAPPL 1.3.1 advertises printers only when the system starts (and when a
// printer's name, location or geo-location changes); papplPrinterCreate
// does not register a printer created later, so one added by the "add"
// sub-command, IPP or the web page is not on DNS-SD until a restart.  Once
// PAPPL has created one (printer_create.cpp), this registers it under its
// DNS-SD name.  Deleting a printer already withdraws its registration.
#include <pappl/pappl.h>

#include "printer_create.h"

void fcapp::pappl::printerWasCreated(pappl_system_t *system, pappl_printer_t *printer)
{
    if (!papplSystemIsRunning(system))
        return;
    char name[256];
    if (papplPrinterGetDNSSDName(printer, name, sizeof(name)) && name[0])
        papplPrinterSetDNSSDName(printer, name);
}
