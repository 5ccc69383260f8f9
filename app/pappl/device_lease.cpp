// PAPPL 1.3.1 fault: papplPrinterOpenDevice keeps maintenance off a
// printer's device only while PAPPL counts a job as processing.  Here a
// printer's device is held by its job, and kept from the carrier commands
// for as long as the job prints.
#include "pappl/device_lease.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>

#include "pappl/intake.h"

namespace fcapp {

struct PrinterSlot {
    std::mutex mutex;
    std::condition_variable freed;
    bool busy = false;        // a job holds the printer
    bool maintenance = false; // held outside any job
};

namespace {

// Wake up now and then to notice a cancelled job or a stopping system.
constexpr auto kPoll = std::chrono::milliseconds(200);

std::mutex registryMutex;
std::map<int, std::shared_ptr<PrinterSlot>> slots; // by printer id

// The lease the filter running on this thread holds.
thread_local JobLease *current = nullptr;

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

} // namespace

std::unique_ptr<JobLease> JobLease::acquire(pappl_job_t *job, pappl_device_t *given)
{
    std::unique_ptr<JobLease> lease(new JobLease);
    lease->jobId_ = papplJobGetID(job);
    if (current && current->jobId_ == lease->jobId_) {
        lease->outer_ = current;
        lease->device_ = current->device_;
        return lease;
    }
    if (givingUp(job) || endFailedUpload(job))
        return nullptr;
    pappl_printer_t *printer = papplJobGetPrinter(job);
    auto slot = slotOf(printer);
    {
        // Only a carrier command can hold the printer now; it is short.
        std::unique_lock lock(slot->mutex);
        while (slot->busy || slot->maintenance) {
            if (givingUp(job))
                return nullptr;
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
    current = lease.get();
    return lease;
}

JobLease::~JobLease()
{
    if (outer_ || !slot_)
        return;
    current = nullptr;
    if (own_) {
        papplDeviceFlush(own_);
        papplDeviceClose(own_);
    } else if (device_) {
        papplDeviceFlush(device_);
    }
    std::lock_guard lock(slot_->mutex);
    slot_->busy = false;
    slot_->freed.notify_all();
}

bool printWithLease(pappl_job_t *job, pappl_device_t *given,
                    const std::function<bool(pappl_device_t *device)> &print)
{
    auto lease = JobLease::acquire(job, given);
    if (!lease)
        return false;
    return lease->finish(print(lease->device()));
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
