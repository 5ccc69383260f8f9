// driver.h - the PAPPL driver of the fc two-cartridge inkjet.
#ifndef FCAPP_DRIVER_H
#define FCAPP_DRIVER_H

#include <pappl/pappl.h>

namespace fcapp {

constexpr const char *kDriverName = "fc_inkjet";
constexpr const char *kCartridgesOption = "fc-cartridges";
// The printer's own command stream, accepted as it is.
constexpr const char *kRawFormat = "application/vnd.fc-inkjet";

// PAPPL driver callback: fills the driver data and attributes.
bool driverCallback(pappl_system_t *system, const char *driverName, const char *deviceUri,
                    const char *deviceId, pappl_pr_driver_data_t *data, ipp_t **attrs,
                    void *cbdata);

// Printer creation callback: web page and supplies of a new printer.
void printerCreated(pappl_printer_t *printer, void *cbdata);

// Publish the estimated ink levels of printer as its supplies.
void updateSupplies(pappl_printer_t *printer);

// Carrier commands outside a job, through the printer's device.  False with
// a message when the device cannot be had or written.
enum class CarrierMove { InstallPosition, Home };
bool moveCarrier(pappl_printer_t *printer, CarrierMove move, const char *&message);

// Spool directory given to the server, for the test page file.
void setSpoolDirectory(const char *directory);

} // namespace fcapp

#endif // FCAPP_DRIVER_H
