// state_hooks.cpp - the PAPPL calls the state follows.
//
// The executable's definitions of these come before PAPPL's, so PAPPL's own
// calls (through its procedure linkage table) and the application's reach
// them first; each passes the call on to PAPPL's definition.
//  - _papplJobCreate: every job PAPPL creates, from a request, a file, the
//    raw socket, the web interface or the state file.  The new job's
//    attribute file is written and the state saved before the job can be
//    acknowledged.
//  - _papplJobSubmitFile: a job's document handed to the scheduler; it is
//    flushed to disk and the state naming it saved.
//  - papplSystemDelete: the end of the server; the writer makes its last
//    write before PAPPL frees the printers it reads.
#include <pappl/pappl.h>

#include <dlfcn.h>

#include "state.h"

namespace {

template <typename Fn> Fn nextDefinition(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

pappl_job_t *_papplJobCreate(pappl_printer_t *printer, int job_id, const char *username,
                             const char *format, const char *job_name, ipp_t *attrs);
void _papplJobSubmitFile(pappl_job_t *job, const char *filename);

pappl_job_t *_papplJobCreate(pappl_printer_t *printer, int job_id, const char *username,
                             const char *format, const char *job_name, ipp_t *attrs)
{
    using Fn = decltype(&_papplJobCreate);
    static const Fn next = nextDefinition<Fn>("_papplJobCreate");
    pappl_job_t *job = next ? next(printer, job_id, username, format, job_name, attrs) : nullptr;
    if (job)
        fcapp::stateJobCreated(job, attrs, job_id > 0);
    return job;
}

void _papplJobSubmitFile(pappl_job_t *job, const char *filename)
{
    using Fn = decltype(&_papplJobSubmitFile);
    static const Fn next = nextDefinition<Fn>("_papplJobSubmitFile");
    fcapp::stateJobSubmitting(job, filename);
    if (next)
        next(job, filename);
    fcapp::stateJobSubmitted(job);
}

void papplSystemDelete(pappl_system_t *system)
{
    using Fn = decltype(&papplSystemDelete);
    static const Fn next = nextDefinition<Fn>("papplSystemDelete");
    fcapp::stopStateWriter(system);
    if (next)
        next(system);
}

} // extern "C"
