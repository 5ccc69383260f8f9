// carrier.h - carrier commands outside a job, through the printer's device.
#ifndef FCAPP_CARRIER_H
#define FCAPP_CARRIER_H

#include <pappl/pappl.h>

#include "fchost.h"

namespace fcapp {

enum class CarrierMove { InstallPosition, Home };

// Move the carrier.  Throws fchost::Error when the device cannot be had (a
// job holds it) or written.
void moveCarrier(pappl_printer_t *printer, CarrierMove move);

// What a move that went well tells the user.
const char *carrierMoved(CarrierMove move);

// The formatter's output into a PAPPL device.
fchost::Sink deviceSink(pappl_device_t *device);

} // namespace fcapp

#endif // FCAPP_CARRIER_H
