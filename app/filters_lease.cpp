// filters_lease.cpp - one job at a time on each printer's device, and one
// run of each job.
#include "filters.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace fcapp {

struct PrinterSlot {
    std::mutex mutex;
    std::condition_variable freed;
    bool busy = false;        // a job holds the printer
    bool maintenance = false; // held outside any job
};

namespace {

// What is known of a job's run, by job id.
struct JobRecord {
    std::thread::id owner; // the thread printing it
    JobLease *lease = nullptr;
    bool done = false;
    bool ok = false;
};

// Finished runs are remembered this long (in jobs), for a late second run.
constexpr size_t kRememberedJobs = 1024;
// Wake up now and then to notice a cancelled job or a stopping system.
constexpr auto kPoll = std::chrono::milliseconds(200);
// Longest a raster stream may take from its job's start to its first page.
constexpr auto kStreamStart = std::chrono::seconds(60);

std::mutex registryMutex;
std::condition_variable jobDone;                   // a record became done
std::map<int, std::shared_ptr<PrinterSlot>> slots; // by printer id
std::map<std::pair<int, int>, JobRecord> records;  // by printer and job id

std::shared_ptr<PrinterSlot> slotOf(pappl_printer_t *printer)
{
    std::lock_guard lock(registryMutex);
    auto &slot = slots[papplPrinterGetID(printer)];
    if (!slot)
        slot = std::make_shared<PrinterSlot>();
    return slot;
}

bool givingUp(pappl_job_t *job)
{
    return papplJobIsCanceled(job) ||
           !papplSystemIsRunning(papplPrinterGetSystem(papplJobGetPrinter(job)));
}

using JobKey = std::pair<int, int>;

JobKey keyOf(pappl_job_t *job)
{
    return {papplPrinterGetID(papplJobGetPrinter(job)), papplJobGetID(job)};
}

// Mark the run of job id finished and forget the oldest finished runs.
void recordDone(JobKey id, bool ok)
{
    std::lock_guard lock(registryMutex);
    JobRecord &r = records[id];
    r.done = true;
    r.ok = ok;
    r.lease = nullptr;
    // Job ids grow within a printer: the first finished record of a printer
    // is its oldest.
    if (records.size() > kRememberedJobs)
        for (auto it = records.begin(); it != records.end();)
            it = it->second.done && it->first.first == id.first &&
                         it->first.second < id.second - int(kRememberedJobs / 4)
                     ? records.erase(it)
                     : std::next(it);
    jobDone.notify_all();
}

// Wait for the run of job id on another thread; its result.
bool awaitRun(pappl_job_t *job, JobKey id, std::unique_lock<std::mutex> &lock)
{
    papplLogJob(job, PAPPL_LOGLEVEL_DEBUG, "Job already being printed; waiting for it.");
    while (!records[id].done && !givingUp(job))
        jobDone.wait_for(lock, kPoll);
    return records[id].done && records[id].ok;
}

} // namespace

std::unique_ptr<JobLease> JobLease::acquire(pappl_job_t *job, pappl_device_t *given)
{
    std::unique_ptr<JobLease> lease(new JobLease);
    const JobKey id = keyOf(job);
    lease->printerId_ = id.first;
    lease->jobId_ = id.second;
    {
        std::unique_lock lock(registryMutex);
        auto it = records.find(id);
        if (it != records.end()) {
            if (!it->second.done && it->second.owner == std::this_thread::get_id()) {
                lease->nested_ = true;
                lease->device_ = it->second.lease->device_;
                return lease;
            }
            lease->duplicate_ = true;
            lease->result_ = awaitRun(job, id, lock);
            return lease;
        }
        records[id] = JobRecord{std::this_thread::get_id(), lease.get()};
    }
    pappl_printer_t *printer = papplJobGetPrinter(job);
    auto slot = slotOf(printer);
    {
        std::unique_lock lock(slot->mutex);
        while (slot->busy || slot->maintenance) {
            if (givingUp(job)) {
                lock.unlock();
                recordDone(id, false);
                return nullptr;
            }
            slot->freed.wait_for(lock, kPoll);
        }
        slot->busy = true;
    }
    lease->slot_ = slot;
    // A file: device is opened afresh for the job (device_file.h): the
    // device PAPPL passed may belong to another job.
    const char *uri = papplPrinterGetDeviceURI(printer);
    if (isFileDeviceUri(uri) && !(lease->own_ = openJobFileDevice(job, uri)))
        return nullptr;
    lease->device_ = lease->own_ ? lease->own_ : given;
    return lease;
}

JobLease::~JobLease()
{
    if (nested_ || duplicate_ || !slot_)
        return;
    if (own_) {
        papplDeviceFlush(own_);
        papplDeviceClose(own_);
    } else if (device_) {
        papplDeviceFlush(device_);
    }
    {
        std::lock_guard lock(slot_->mutex);
        slot_->busy = false;
        slot_->freed.notify_all();
    }
    recordDone({printerId_, jobId_}, result_);
}

bool awaitStream(pappl_job_t *job)
{
    // The receiving thread may not have begun printing yet, or may end the
    // job before it begins (a bad raster header): then the job's state says.
    // Without a record after kStreamStart the stream ended before it began.
    const JobKey id = keyOf(job);
    const auto giveUp = std::chrono::steady_clock::now() + kStreamStart;
    std::unique_lock lock(registryMutex);
    papplLogJob(job, PAPPL_LOGLEVEL_DEBUG, "Raster stream printed by its connection; waiting.");
    for (;;) {
        auto it = records.find(id);
        if (it != records.end() && it->second.done)
            return it->second.ok;
        if (givingUp(job))
            return false;
        const ipp_jstate_t state = papplJobGetState(job);
        if (it == records.end() && state >= IPP_JSTATE_CANCELED)
            return state == IPP_JSTATE_COMPLETED;
        if (it == records.end() && std::chrono::steady_clock::now() > giveUp)
            return false;
        jobDone.wait_for(lock, kPoll);
    }
}

std::unique_ptr<PrinterLease> PrinterLease::tryAcquire(pappl_printer_t *printer)
{
    auto slot = slotOf(printer);
    std::lock_guard lock(slot->mutex);
    if (slot->busy || slot->maintenance)
        return nullptr;
    slot->maintenance = true;
    std::unique_ptr<PrinterLease> lease(new PrinterLease);
    lease->slot_ = slot;
    return lease;
}

PrinterLease::~PrinterLease()
{
    std::lock_guard lock(slot_->mutex);
    slot_->maintenance = false;
    slot_->freed.notify_all();
}

} // namespace fcapp
