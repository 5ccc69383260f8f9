// printer_create.h - the app's one definition of papplPrinterCreate, shared
// by the workarounds that need a say when a printer is created.
#ifndef FCAPP_PAPPL_PRINTER_CREATE_H
#define FCAPP_PAPPL_PRINTER_CREATE_H

#include <pappl/pappl.h>

namespace fcapp::pappl {

// Before PAPPL creates the printer: false (errno set) refuses the creation.
bool allowPrinterCreate(pappl_system_t *system, const char *printerName, const char *deviceUri);

// After PAPPL created it.
void printerWasCreated(pappl_system_t *system, pappl_printer_t *printer);

} // namespace fcapp::pappl

#endif // FCAPP_PAPPL_PRINTER_CREATE_H
