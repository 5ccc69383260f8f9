// job_history_kept.cpp - PAPPL 1.3.1's cleaning of a printer's job history.
//
// PAPPL keeps a printer's completed jobs up to its limit (100) once they are
// a minute old, but its cleaning walks them from the newest and stops at the
// first one less than a minute old.  On a printer that keeps printing the
// newest always is, so nothing is ever removed: the history, and the memory
// it holds (a few kilobytes a job), grows for as long as the server runs.
// When it does remove jobs, it removes the newest.  This definition takes
// PAPPL's call first and removes the oldest completed jobs beyond the limit
// that are over a minute old; the documents of completed jobs beyond the
// number to preserve are removed as PAPPL removes them.  PAPPL calls it with
// the printer's lock held.
#include <pappl/pappl.h>

#include <ctime>
#include <dlfcn.h>
#include <vector>

#include "job_fields.h"
#include "printer_fields.h"

extern "C" void _papplJobRemoveFile(pappl_job_t *job);

namespace {

// Jobs that ended less than this long ago stay, whatever the limit (PAPPL
// cleans a minute after a job ends: that job is then old enough to go).
constexpr time_t kGraceSeconds = 60;

bool cleanHistory(fcapp::PapplPrinterFields *printer)
{
    cups_array_t *completed = printer->completed_jobs;
    const int count = cupsArrayCount(completed);
    // The array runs from the newest job to the oldest.
    std::vector<pappl_job_t *> old;
    const time_t before = time(nullptr) - kGraceSeconds;
    for (int i = count - 1, left = count;
         i >= 0 && printer->max_completed_jobs > 0 && left > printer->max_completed_jobs; --i) {
        auto *job = static_cast<pappl_job_t *>(cupsArrayIndex(completed, i));
        const fcapp::PapplJobFields *f = fcapp::jobFields(job);
        if (!f)
            return false;
        if (f->completed && f->completed <= before) {
            old.push_back(job);
            --left;
        }
    }
    for (pappl_job_t *job : old) {
        cupsArrayRemove(completed, job);
        cupsArrayRemove(printer->all_jobs, job); // which deletes the job
    }
    if (printer->max_preserved_jobs > 0) {
        int preserved = 0;
        for (int i = 0; i < cupsArrayCount(completed); ++i) {
            auto *job = static_cast<pappl_job_t *>(cupsArrayIndex(completed, i));
            if (papplJobGetFilename(job) && ++preserved > printer->max_preserved_jobs)
                _papplJobRemoveFile(job);
        }
    }
    return true;
}

} // namespace

extern "C" void _papplPrinterCleanJobsNoLock(pappl_printer_t *printer)
{
    if (fcapp::PapplPrinterFields *f = fcapp::printerFields(printer); f && cleanHistory(f))
        return;
    using Fn = decltype(&_papplPrinterCleanJobsNoLock);
    static const Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "_papplPrinterCleanJobsNoLock"));
    if (next)
        next(printer);
}
