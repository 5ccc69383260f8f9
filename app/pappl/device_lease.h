// PAPPL 1.3.1 fault: papplPrinterOpenDevice keeps maintenance off a
// printer's device only while PAPPL counts a job as processing, not for as
// long as the job's filter writes to it.  The lease holds the device for one
// job (its filter and the driver callbacks it calls share it; a file:
// printer's job opens a device of its own, device_file.h) or for one carrier
// command at a time.
#ifndef FCAPP_PAPPL_DEVICE_LEASE_H
#define FCAPP_PAPPL_DEVICE_LEASE_H

#include <pappl/pappl.h>

#include <functional>
#include <memory>

#include "device_file.h"

namespace fcapp {

struct PrinterSlot;

// A printer's device, held by the job that prints on it.
//
// The scheduler starts one job at a time on each printer, so a job never
// waits here for another.  The lease is what keeps the carrier commands
// (PrinterLease) off the device while a job's filter runs, shares one
// device between a filter and the driver callbacks it calls, and ends a job
// that cannot print before it starts (its document never fully arrived, or
// it was cancelled).  With a file: URI the job writes to a device of its own
// (device_file.h); with other URIs to the printer's device, which PAPPL
// keeps open while jobs remain.
class JobLease {
  public:
    // The job's lease; nothing when the job is cancelled, its document did
    // not arrive whole (the job's reasons then say why) or the system stops.
    // given is the device PAPPL passed to the job.  On the thread that holds
    // the job's lease, a lease that shares it.
    static std::unique_ptr<JobLease> acquire(pappl_job_t *job, pappl_device_t *given);
    ~JobLease();
    JobLease(const JobLease &) = delete;
    JobLease &operator=(const JobLease &) = delete;

    // How the job went, a file: device's failure included (checked once, by
    // the lease that opened the device); returns that.
    bool finish(bool ok) { return outer_ ? ok : finishJobFileDevice(own_, ok); }

    pappl_device_t *device() const { return device_; }

  private:
    JobLease() = default;
    std::shared_ptr<PrinterSlot> slot_;
    int jobId_ = 0;
    pappl_device_t *device_ = nullptr;
    pappl_device_t *own_ = nullptr; // opened for this job, closed with the lease
    JobLease *outer_ = nullptr;     // the lease this one shares, on the same thread
};

// The same for maintenance outside jobs: the printer's lease if it is free
// now, else nothing.
class PrinterLease {
  public:
    static std::unique_ptr<PrinterLease> tryAcquire(pappl_printer_t *printer);
    ~PrinterLease();
    PrinterLease(const PrinterLease &) = delete;
    PrinterLease &operator=(const PrinterLease &) = delete;

  private:
    PrinterLease() = default;
    std::shared_ptr<PrinterSlot> slot_;
};

// A document filter's print under the job's lease: false at once when there
// is no lease (the job is cancelled, its document did not arrive whole or the
// system stops); else print's result on the lease's device, a file: device's
// failure included.
bool printWithLease(pappl_job_t *job, pappl_device_t *given,
                    const std::function<bool(pappl_device_t *device)> &print);

} // namespace fcapp

#endif // FCAPP_PAPPL_DEVICE_LEASE_H
