// job_fields.h - the fields of PAPPL 1.3.1's job object.
//
// PAPPL keeps its job structure private and has no accessor for the
// document's file descriptor (which tells its cancel and Send-Document code
// that a document is still arriving), for the time a held job waits for, or
// for the job's lock.  The app's intake and scheduler need all three.  This
// is the structure as Debian's libpappl1 1.3.1 lays it out; jobFields()
// checks it against PAPPL's accessors before handing it out.
#ifndef FCAPP_PAPPL_JOB_FIELDS_H
#define FCAPP_PAPPL_JOB_FIELDS_H

#include <pappl/pappl.h>
#include <pthread.h>

namespace fcapp {

struct PapplJobFields {
    pthread_rwlock_t rwlock;
    pappl_system_t *system;
    pappl_printer_t *printer;
    int job_id;
    const char *name, *username, *format;
    ipp_jstate_t state;
    pappl_jreason_t state_reasons;
    bool is_canceled;
    char *message;
    pappl_loglevel_t msglevel;
    time_t created, processing, completed, hold_until;
    int impressions, impcompleted;
    ipp_t *attrs;
    char *filename;
    int fd;
    bool streaming;
    void *data;
};

// The fields of job, or nullptr (and an error logged once) when they do not
// agree with what PAPPL's accessors say.
PapplJobFields *jobFields(pappl_job_t *job);

// The job's own lock, as PAPPL takes it.
class JobWriteLock {
  public:
    explicit JobWriteLock(PapplJobFields *f) : f_(f) { pthread_rwlock_wrlock(&f_->rwlock); }
    ~JobWriteLock() { pthread_rwlock_unlock(&f_->rwlock); }
    JobWriteLock(const JobWriteLock &) = delete;
    JobWriteLock &operator=(const JobWriteLock &) = delete;

  private:
    PapplJobFields *f_;
};

class JobReadLock {
  public:
    explicit JobReadLock(PapplJobFields *f) : f_(f) { pthread_rwlock_rdlock(&f_->rwlock); }
    ~JobReadLock() { pthread_rwlock_unlock(&f_->rwlock); }
    JobReadLock(const JobReadLock &) = delete;
    JobReadLock &operator=(const JobReadLock &) = delete;

  private:
    PapplJobFields *f_;
};

} // namespace fcapp

#endif // FCAPP_PAPPL_JOB_FIELDS_H
