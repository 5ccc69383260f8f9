// loaded_jobs.cpp - jobs PAPPL 1.3.1's state loader loses.
//
// papplSystemLoadState puts a job that has not ended on the printer's
// active list only when both its document and its attribute file are
// there.  A job whose attribute file is gone is in no list at all, and
// one whose document is gone is marked aborted but also put in no list:
// either shows in Get-Jobs for ever and is never printed nor cleaned up.
// And a job that was printing when the state was written comes back
// "processing", which nothing ever starts.  So the Job lines the loader
// gets are repaired first: a job that was printing is pending again (it
// prints from the start, so its count of pages printed starts again; the
// pages it printed are the printer's), one whose files are gone has ended,
// aborted by the system with the reason, which puts it in the printer's
// history.
#include "loaded_jobs.h"

#include <pappl/job.h>

namespace fcapp {

LoadedJobFate repairLoadedJob(LoadedJob &job, long long now)
{
    // A Job line without a state is a job PAPPL created held.
    if (job.state == 0)
        job.state = IPP_JSTATE_HELD;
    if (job.state >= IPP_JSTATE_STOPPED)
        return LoadedJobFate::Ended;
    if (!job.hasDocument || !job.hasAttributes) {
        job.state = IPP_JSTATE_ABORTED;
        job.reasons |= PAPPL_JREASON_ABORTED_BY_SYSTEM;
        if (!job.hasDocument)
            job.reasons |= PAPPL_JREASON_JOB_DATA_INSUFFICIENT;
        else
            job.reasons |= PAPPL_JREASON_ERRORS_DETECTED;
        job.reasons &= ~unsigned(PAPPL_JREASON_JOB_HOLD_UNTIL_SPECIFIED);
        job.completed = now;
        return LoadedJobFate::Aborted;
    }
    if (job.state == IPP_JSTATE_PROCESSING) {
        job.state = IPP_JSTATE_PENDING;
        job.reasons &= ~unsigned(PAPPL_JREASON_JOB_PRINTING);
        job.impressionsCompleted = 0;
        return LoadedJobFate::Restarted;
    }
    return LoadedJobFate::Waiting;
}

} // namespace fcapp
