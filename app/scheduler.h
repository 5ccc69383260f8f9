// scheduler.h - which job a printer prints next: one job at a time on each
// printer, the oldest first, each job started once.
#ifndef FCAPP_SCHEDULER_H
#define FCAPP_SCHEDULER_H

#include <pappl/pappl.h>

namespace fcapp {

// Start the printer's oldest pending job unless one of its jobs is already
// started, and release the held jobs whose hold time has come.  Called
// wherever PAPPL looks for a job to start; takes no PAPPL lock for longer
// than one of PAPPL's accessors does.
void checkJobs(pappl_printer_t *printer);

// Look at every printer now and then: a job held until a given time is
// released when that time comes.
void checkHeldJobsPeriodically(pappl_system_t *system);

} // namespace fcapp

#endif // FCAPP_SCHEDULER_H
