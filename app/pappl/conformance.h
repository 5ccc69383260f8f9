// PAPPL 1.3.1 fault: it leaves orientation-requested-default unset and
// answers without preferred-attributes-supported, overrides-supported,
// print-rendering-intent, pwg-raster-document-sheet-back, ippget-event-life
// and the settable attributes that IPP Everywhere clients and their test
// suite look for; this fills them in for the driver.
#ifndef FCAPP_PAPPL_CONFORMANCE_H
#define FCAPP_PAPPL_CONFORMANCE_H

#include <pappl/pappl.h>

namespace fcapp {

// Defaults PAPPL would otherwise leave unset (orientation "none"), and the
// identify action: the carrier moves out and home, the printer's one way
// to make itself noticed ("sound").
void conformDriverData(pappl_pr_driver_data_t *data);

// Printer attributes PAPPL does not produce: preferred-attributes-supported,
// overrides-supported, print-rendering-intent-default/-supported,
// pwg-raster-document-sheet-back, ippget-event-life and the settable
// printer and job attributes, for a printer with this driver data.
void addConformanceAttributes(ipp_t *attrs, const pappl_pr_driver_data_t &data);

} // namespace fcapp

#endif // FCAPP_PAPPL_CONFORMANCE_H
