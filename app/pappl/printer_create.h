// printer_create.h - the app's one definition of papplPrinterCreate, shared
// by the workarounds that need a say when a printer is created.
#ifndef FCAPP_PAPPL_PRINTER_CREATE_H
#define FCAPP_PAPPL_PRINTER_CREATE_H

#include <pappl/pappl.h>

#include <string>

namespace fcapp::pappl {

// Before PAPPL creates the printer: false (errno set) refuses the creation.
bool allowPrinterCreate(pappl_system_t *system, const char *printerName, const char *deviceUri);

// Why allowPrinterCreate or papplDeviceIsSupported last refused a device
// URI on this thread (empty when they did not); taking it clears it.
std::string takeDeviceRefusal();

// After PAPPL created it.
void printerWasCreated(pappl_system_t *system, pappl_printer_t *printer);

} // namespace fcapp::pappl

#endif // FCAPP_PAPPL_PRINTER_CREATE_H
