// restored_jobs.cpp - restored jobs that never start.
//
// papplSystemLoadState puts the pending jobs of the state back on their
// printers, but PAPPL 1.3.1 looks for a job to start only when a job is
// submitted, released or ends, or a printer is resumed: papplSystemRun
// starts none.  Jobs accepted before a restart would wait until the next
// job arrives.  The state writer calls this once the system runs, for each
// printer with a restored pending job: it is what PAPPL runs after a job is
// submitted (_papplPrinterCheckJobs, which takes the printer's lock alone).
#include "restored_jobs.h"

extern "C" void _papplPrinterCheckJobs(pappl_printer_t *printer);

namespace fcapp {

void startRestoredJobs(pappl_printer_t *printer)
{
    papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO, "Starting the jobs restored from the state.");
    _papplPrinterCheckJobs(printer);
}

} // namespace fcapp
