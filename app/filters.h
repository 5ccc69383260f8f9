// filters.h - how documents reach the printer: PNG and JPEG read by the host
// library, PDF rendered by Ghostscript, PWG and Apple raster read from the
// spool; each printer's device held by one job at a time
// (pappl/device_lease.h).
#ifndef FCAPP_FILTERS_H
#define FCAPP_FILTERS_H

#include <pappl/pappl.h>

namespace fcapp {

// Register the document filters with the system; before any printer is
// created, so that their formats are offered.
void addFilters(pappl_system_t *system);

} // namespace fcapp

#endif // FCAPP_FILTERS_H
