// loaded_jobs.h - Job lines of a state file made fit for PAPPL 1.3.1's
// loader (loaded_jobs.cpp).
#ifndef FCAPP_PAPPL_LOADED_JOBS_H
#define FCAPP_PAPPL_LOADED_JOBS_H

namespace fcapp {

struct LoadedJob {
    int state = 0;                // ipp_jstate_t from the Job line (0: none given)
    unsigned reasons = 0;         // pappl_jreason_t bits
    long long completed = 0;      // time the job ended, 0 if it has not
    int impressionsCompleted = 0; // pages printed so far
    bool hasDocument = false;     // its document file is there
    bool hasAttributes = false;   // its attribute file (.ipp) is there
};

enum class LoadedJobFate {
    Ended,     // it had ended already: history
    Waiting,   // pending or held, as it was
    Restarted, // it was printing: pending again, printed from the start,
               // its pages printed so far counted as the printer's
    Aborted,   // its files are gone: ended aborted with a reason
};

// Repair job in place for the loader; now is the time of the load.
LoadedJobFate repairLoadedJob(LoadedJob &job, long long now);

} // namespace fcapp

#endif // FCAPP_PAPPL_LOADED_JOBS_H
