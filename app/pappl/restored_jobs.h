// restored_jobs.h - starting the jobs PAPPL 1.3.1 restores but leaves
// waiting (restored_jobs.cpp).
#ifndef FCAPP_PAPPL_RESTORED_JOBS_H
#define FCAPP_PAPPL_RESTORED_JOBS_H

#include <pappl/pappl.h>

namespace fcapp {

// Once the system runs: start printer's pending jobs.  The caller holds no
// PAPPL lock.
void startRestoredJobs(pappl_printer_t *printer);

} // namespace fcapp

#endif // FCAPP_PAPPL_RESTORED_JOBS_H
