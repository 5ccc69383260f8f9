// raster.h - the driver's raster callbacks: a job's pages, from the raster
// lines PAPPL hands over, planned by the host's page planner and formatted
// into the printer's device.
#ifndef FCAPP_RASTER_H
#define FCAPP_RASTER_H

#include <pappl/pappl.h>

namespace fcapp {

// Set the raster job, page and line callbacks of the driver data.
void addRasterCallbacks(pappl_pr_driver_data_t *data);

} // namespace fcapp

#endif // FCAPP_RASTER_H
