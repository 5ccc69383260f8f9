// webif.h - each printer's "Cartridges" web page.
#ifndef FCAPP_WEBIF_H
#define FCAPP_WEBIF_H

#include <pappl/pappl.h>

namespace fcapp {

// Printer creation callback: the cartridges page and the supplies of a new
// printer.
void printerCreated(pappl_printer_t *printer, void *cbdata);

} // namespace fcapp

#endif // FCAPP_WEBIF_H
