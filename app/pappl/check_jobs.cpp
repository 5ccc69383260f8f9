// check_jobs.cpp - PAPPL 1.3.1's choice of the next job to print.
//
// Three faults in the function PAPPL calls to start a printer's next job:
//  - it walks the active jobs from the newest (the array is sorted by
//    descending id) and starts the first pending one, so jobs queued behind
//    a busy printer print newest first;
//  - it tests for a job in progress before taking the printer's lock, and a
//    started job stays pending until its thread begins, so two calls close
//    together start two jobs on one printer, or one job twice;
//  - a job held until a time is released when that time is still to come
//    (the comparison is the wrong way round), and nothing releases it when
//    the time does come.
// This definition takes PAPPL's calls first and has the app's scheduler
// choose (app/scheduler.cpp); the job itself still runs through PAPPL's own
// processing.
#include <pappl/pappl.h>

#include "scheduler.h"

extern "C" void _papplPrinterCheckJobs(pappl_printer_t *printer)
{
    fcapp::checkJobs(printer);
}
