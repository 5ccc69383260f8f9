// job_fields.cpp - PAPPL 1.3.1's job fields, checked against its accessors.
#include "job_fields.h"

#include <atomic>

namespace fcapp {

PapplJobFields *jobFields(pappl_job_t *job)
{
    if (!job)
        return nullptr;
    auto *f = reinterpret_cast<PapplJobFields *>(job);
    // Fields on both sides of the ones the app uses, none of which changes
    // while the app looks at them.
    const bool same = f->printer == papplJobGetPrinter(job) && f->job_id == papplJobGetID(job) &&
                      f->system == papplPrinterGetSystem(f->printer) &&
                      f->name == papplJobGetName(job) && f->username == papplJobGetUsername(job) &&
                      f->format == papplJobGetFormat(job) &&
                      f->created == papplJobGetTimeCreated(job) &&
                      f->filename == papplJobGetFilename(job) && f->data == papplJobGetData(job);
    if (same)
        return f;
    static std::atomic<bool> said{false};
    if (!said.exchange(true))
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR,
                    "This PAPPL's job object is not laid out as PAPPL 1.3.1's; the app's document "
                    "intake and scheduling are off.");
    return nullptr;
}

} // namespace fcapp
