// filters.h - how documents reach the printer: PNG and JPEG read by the host
// library, PDF rendered by Ghostscript, and each printer's device held by
// one job at a time.
#ifndef FCAPP_FILTERS_H
#define FCAPP_FILTERS_H

#include <pappl/pappl.h>

#include <memory>

namespace fcapp {

// Register the document filters with the system; before any printer is
// created, so that their formats are offered.
void addFilters(pappl_system_t *system);

// A printer's device, held by one job at a time.
//
// PAPPL 1.3 may start a second job on a printer while one is printing (its
// job scheduler checks for a running job before taking the printer's lock),
// and the job that ends first closes a file: device under the other.  So
// every job takes its printer's lease before touching a device and keeps it
// to the end: the jobs of one printer print one after the other.  With a
// file: URI the job writes to a device of its own (the file PAPPL would open
// for it); with other URIs to the printer's device, which PAPPL keeps open
// while jobs remain.
struct PrinterSlot;

class JobLease {
  public:
    // Wait for the printer of job to be free; nothing when the job is
    // cancelled or the system stops while waiting.  given is the device
    // PAPPL passed to the job.  A job that already holds its lease gets a
    // lease that shares it.
    static std::unique_ptr<JobLease> acquire(pappl_job_t *job, pappl_device_t *given);
    // The lease the job holds, if any.
    static JobLease *held(pappl_job_t *job);
    ~JobLease();
    JobLease(const JobLease &) = delete;
    JobLease &operator=(const JobLease &) = delete;

    pappl_device_t *device() const { return device_; }

  private:
    JobLease() = default;
    std::shared_ptr<PrinterSlot> slot_;
    pappl_job_t *job_ = nullptr;
    pappl_device_t *device_ = nullptr;
    pappl_device_t *own_ = nullptr; // opened for this job, closed with the lease
    bool shared_ = false;           // a second lease of the same job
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

} // namespace fcapp

#endif // FCAPP_FILTERS_H
