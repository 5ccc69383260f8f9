// filters.h - how documents reach the printer: PNG and JPEG read by the host
// library, PDF rendered by Ghostscript, and each printer's device held by
// one job at a time.
#ifndef FCAPP_FILTERS_H
#define FCAPP_FILTERS_H

#include <pappl/pappl.h>

#include <memory>

#include "device_file.h"

namespace fcapp {

// Register the document filters with the system; before any printer is
// created, so that their formats are offered.
void addFilters(pappl_system_t *system);

struct PrinterSlot;

// A printer's device, held by one job at a time.
//
// PAPPL 1.3 may start a second job on a printer while one is printing, and
// even run one job twice at once (its scheduler looks for a running job
// before taking the printer's lock, and a job stays pending until its thread
// has begun); the run that ends first closes a file: device under the other.
// So every job takes its printer's lease before touching a device and keeps
// it to the end: the jobs of one printer print one after the other, and a
// second run of a job waits for the first and reports its result.  With a
// file: URI the job writes to a device of its own (device_file.h); with
// other URIs to the printer's device, which PAPPL keeps open while jobs
// remain.
class JobLease {
  public:
    // Wait for the printer of job to be free; nothing when the job is
    // cancelled or the system stops while waiting.  given is the device
    // PAPPL passed to the job.  On the thread that already holds the job's
    // lease, a lease that shares it.
    static std::unique_ptr<JobLease> acquire(pappl_job_t *job, pappl_device_t *given);
    ~JobLease();
    JobLease(const JobLease &) = delete;
    JobLease &operator=(const JobLease &) = delete;

    // Another thread printed (or is printing) this job: do nothing and
    // return result().
    bool duplicate() const { return duplicate_; }
    bool result() const { return result_; }
    // Record how the job went, for a second run of it, a file: device's
    // failure included; returns that.
    bool finish(bool ok)
    {
        result_ = finishJobFileDevice(own_, ok);
        return result_;
    }

    pappl_device_t *device() const { return device_; }

  private:
    JobLease() = default;
    std::shared_ptr<PrinterSlot> slot_;
    int printerId_ = 0;
    int jobId_ = 0;
    pappl_device_t *device_ = nullptr;
    pappl_device_t *own_ = nullptr; // opened for this job, closed with the lease
    bool nested_ = false;           // a second lease on the holding thread
    bool duplicate_ = false;
    bool result_ = false;
};

// A raster document that PAPPL streams from the client's connection is
// printed on that connection's thread; a second run PAPPL starts for the
// same job waits for it and reports how it went.
bool awaitStream(pappl_job_t *job);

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

} // namespace fcapp

#endif // FCAPP_FILTERS_H
