// scheduler.cpp - the printers' job queues.
//
// A printer has at most one started job: the app notes the job when it
// starts its thread and forgets it when PAPPL's processing of it returns, so
// two looks at the queue in quick succession cannot both start a job, and
// the job started is the pending one with the smallest id.  The job's thread
// runs PAPPL's own processing (opening the device, the filter, the job's
// final state), then looks at the queue again.
#include "scheduler.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <malloc.h>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <vector>

#include "pappl/intake.h"
#include "pappl/job_fields.h"

// PAPPL 1.3.1's own, exported through its procedure linkage table.
extern "C" void *_papplJobProcess(pappl_job_t *job);

namespace fcapp {

namespace {

// How often held jobs are looked at for a hold time that has come.
constexpr int kHoldCheckSeconds = 10;

std::mutex queueMutex;
std::map<int, int> started; // printer id -> the job started on it, until it returns

// Releasing a job has PAPPL look at the queue again; the scan that releases
// it does that itself afterwards.
thread_local bool releasing = false;

struct Scan {
    time_t now = time(nullptr);
    pappl_job_t *oldest = nullptr; // the pending job with the smallest id
    std::vector<int> due;          // held jobs whose hold time has come
};

void scanJob(pappl_job_t *job, void *data)
{
    auto *scan = static_cast<Scan *>(data);
    // A job without its file is still being received (PAPPL's release of
    // held new jobs can make one pending early); it is queued once whole.
    if (!papplJobGetFilename(job))
        return;
    const ipp_jstate_t state = papplJobGetState(job);
    if (state == IPP_JSTATE_PENDING) {
        if (!scan->oldest || papplJobGetID(job) < papplJobGetID(scan->oldest))
            scan->oldest = job;
    } else if (state == IPP_JSTATE_HELD &&
               (papplJobGetReasons(job) & PAPPL_JREASON_JOB_HOLD_UNTIL_SPECIFIED)) {
        const PapplJobFields *f = jobFields(job);
        if (f && f->hold_until > 0 && f->hold_until <= scan->now)
            scan->due.push_back(papplJobGetID(job));
    }
}

void releaseDue(pappl_printer_t *printer, const std::vector<int> &ids)
{
    releasing = true;
    for (const int id : ids)
        if (pappl_job_t *job = papplPrinterFindJob(printer, id)) {
            papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Hold time reached; releasing the job.");
            papplJobRelease(job, nullptr);
        }
    releasing = false;
}

struct Run {
    pappl_system_t *system;
    pappl_job_t *job;
    int printerId;
    int jobId;
};

void *runJob(void *data)
{
    const std::unique_ptr<Run> run(static_cast<Run *>(data));
    _papplJobProcess(run->job);
    // The job may be gone now (PAPPL cleans old jobs, deletes a printer
    // marked for deletion at the end of its job): only ids from here on.
    forgetUpload(run->printerId, run->jobId);
    {
        std::lock_guard lock(queueMutex);
        const auto it = started.find(run->printerId);
        if (it != started.end() && it->second == run->jobId)
            started.erase(it);
    }
    if (!papplSystemIsRunning(run->system))
        return nullptr;
    // The history beyond its limit goes as soon as it is old enough, not
    // only when PAPPL's main loop gets round to it.
    papplSystemCleanJobs(run->system);
    malloc_trim(0);
    if (pappl_printer_t *printer =
            papplSystemFindPrinter(run->system, nullptr, run->printerId, nullptr))
        checkJobs(printer);
    return nullptr;
}

// Start job on a thread of its own; with queueMutex held.
void start(pappl_printer_t *printer, pappl_job_t *job)
{
    auto run = std::make_unique<Run>(
        Run{papplPrinterGetSystem(printer), job, papplPrinterGetID(printer), papplJobGetID(job)});
    started[run->printerId] = run->jobId;
    papplLogPrinter(printer, PAPPL_LOGLEVEL_DEBUG, "Starting job %d.", run->jobId);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int err = pthread_create(&thread, &attr, runJob, run.get());
    pthread_attr_destroy(&attr);
    if (err) {
        // The job stays pending; the next look at the queue tries again.
        papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "Unable to start job %d: %s", run->jobId,
                        strerror(err));
        started.erase(run->printerId);
        return;
    }
    run.release();
}

void addPrinterId(pappl_printer_t *printer, void *data)
{
    static_cast<std::vector<int> *>(data)->push_back(papplPrinterGetID(printer));
}

bool lookAtHeldJobs(pappl_system_t *system, void *)
{
    std::vector<int> ids;
    papplSystemIteratePrinters(system, addPrinterId, &ids);
    for (const int id : ids)
        if (pappl_printer_t *printer = papplSystemFindPrinter(system, nullptr, id, nullptr))
            checkJobs(printer);
    return true;
}

} // namespace

void checkJobs(pappl_printer_t *printer)
{
    if (releasing || !printer || papplPrinterIsDeleted(printer))
        return;
    Scan held;
    papplPrinterIterateActiveJobs(printer, scanJob, &held, 1, 0);
    if (!held.due.empty())
        releaseDue(printer, held.due);

    std::lock_guard lock(queueMutex);
    if (started.count(papplPrinterGetID(printer)) ||
        papplPrinterGetState(printer) == IPP_PSTATE_STOPPED)
        return;
    Scan scan;
    papplPrinterIterateActiveJobs(printer, scanJob, &scan, 1, 0);
    if (scan.oldest)
        start(printer, scan.oldest);
}

void checkHeldJobsPeriodically(pappl_system_t *system)
{
    papplSystemAddTimerCallback(system, 0, kHoldCheckSeconds, lookAtHeldJobs, nullptr);
}

} // namespace fcapp
