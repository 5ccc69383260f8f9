// filters_lease.cpp - one job at a time on each printer's device.
#include "filters.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>

namespace fcapp {

struct PrinterSlot {
    std::mutex mutex;
    std::condition_variable freed;
    pappl_job_t *job = nullptr; // the job holding the printer
    bool maintenance = false;   // held outside any job
};

namespace {

std::mutex registryMutex;
std::map<int, std::shared_ptr<PrinterSlot>> slots; // by printer id
std::map<pappl_job_t *, JobLease *> leases;        // the first lease of each job

std::shared_ptr<PrinterSlot> slotOf(pappl_printer_t *printer)
{
    std::lock_guard lock(registryMutex);
    auto &slot = slots[papplPrinterGetID(printer)];
    if (!slot)
        slot = std::make_shared<PrinterSlot>();
    return slot;
}

// Wake up now and then to notice a cancelled job or a stopping system.
constexpr auto kPoll = std::chrono::milliseconds(200);

} // namespace

JobLease *JobLease::held(pappl_job_t *job)
{
    std::lock_guard lock(registryMutex);
    auto it = leases.find(job);
    return it == leases.end() ? nullptr : it->second;
}

std::unique_ptr<JobLease> JobLease::acquire(pappl_job_t *job, pappl_device_t *given)
{
    std::unique_ptr<JobLease> lease(new JobLease);
    lease->job_ = job;
    if (JobLease *first = held(job)) {
        lease->device_ = first->device_;
        lease->shared_ = true;
        return lease;
    }
    pappl_printer_t *printer = papplJobGetPrinter(job);
    pappl_system_t *system = papplPrinterGetSystem(printer);
    auto slot = slotOf(printer);
    {
        std::unique_lock lock(slot->mutex);
        while (slot->job || slot->maintenance) {
            if (papplJobIsCanceled(job) || !papplSystemIsRunning(system))
                return nullptr;
            slot->freed.wait_for(lock, kPoll);
        }
        slot->job = job;
    }
    lease->slot_ = slot;
    // A file: device is opened afresh for the job, named after it as PAPPL
    // names it: the device PAPPL passed may belong to another job.
    const char *uri = papplPrinterGetDeviceURI(printer);
    if (uri && !strncmp(uri, "file:", 5))
        lease->own_ = papplDeviceOpen(uri, papplJobGetName(job), papplLogDevice, system);
    lease->device_ = lease->own_ ? lease->own_ : given;
    std::lock_guard lock(registryMutex);
    leases[job] = lease.get();
    return lease;
}

JobLease::~JobLease()
{
    if (shared_ || !slot_)
        return;
    {
        std::lock_guard lock(registryMutex);
        leases.erase(job_);
    }
    if (own_) {
        papplDeviceFlush(own_);
        papplDeviceClose(own_);
    } else if (device_) {
        papplDeviceFlush(device_);
    }
    std::lock_guard lock(slot_->mutex);
    slot_->job = nullptr;
    slot_->freed.notify_all();
}

std::unique_ptr<PrinterLease> PrinterLease::tryAcquire(pappl_printer_t *printer)
{
    auto slot = slotOf(printer);
    std::lock_guard lock(slot->mutex);
    if (slot->job || slot->maintenance)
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
