// settable.h - the printer attributes a client may set: Set-Printer-Attributes
// and the printer attributes of Create-Printer, every one checked against
// what the printer supports before any is changed.
#ifndef FCAPP_SETTABLE_H
#define FCAPP_SETTABLE_H

#include <pappl/pappl.h>

#include <string>
#include <vector>

namespace fcapp {

// The names printer-settable-attributes-supported lists for a printer with
// this driver data (its vendor options' defaults among them).
std::vector<std::string> settablePrinterAttributes(const pappl_pr_driver_data_t &data);

// Sets the printer-group attributes of the client's request on printer.
// When any one is not settable or has a value the printer does not support,
// nothing is changed: the response is client-error-attributes-or-values-
// not-supported, its status message gives each reason and the attributes
// are returned in the unsupported group.  A printer the request has just
// created is deleted again then.  False when nothing was set.
bool setPrinterAttributes(pappl_client_t *client, pappl_printer_t *printer);

// Why the defaults in proposed (with the vendor options) cannot be the
// printer's, whose current driver data is current; empty when they can.
std::string checkDriverDefaults(pappl_printer_t *printer, const pappl_pr_driver_data_t &current,
                                const pappl_pr_driver_data_t &proposed, int numVendor,
                                const cups_option_t *vendor);

// Makes orient the printer's orientation-requested-default, keeping its
// other driver data and attributes.
bool setOrientationDefault(pappl_printer_t *printer, ipp_orient_t orient);

} // namespace fcapp

#endif // FCAPP_SETTABLE_H
