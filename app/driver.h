// driver.h - the PAPPL driver of the fc two-cartridge inkjet.
#ifndef FCAPP_DRIVER_H
#define FCAPP_DRIVER_H

#include <pappl/pappl.h>

namespace fcapp {

constexpr const char *kDriverName = "fc_inkjet";
// PAPPL driver callback: fills the driver data and attributes.
bool driverCallback(pappl_system_t *system, const char *driverName, const char *deviceUri,
                    const char *deviceId, pappl_pr_driver_data_t *data, ipp_t **attrs,
                    void *cbdata);

} // namespace fcapp

#endif // FCAPP_DRIVER_H
