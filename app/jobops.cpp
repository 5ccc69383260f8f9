// jobops.cpp - Set-Job-Attributes (job-hold-until), Restart-Job and
// Purge-Jobs, answered with what PAPPL's public job functions can do.
#include "jobops.h"

#include <cstring>
#include <string>

// PAPPL's own check for job operations (the job's owner, or the admin
// group for anyone else's job); it answers the client when it refuses.
extern "C" bool _papplPrinterIsAuthorized(pappl_client_t *client);

namespace fcapp {

namespace {

// Answers three IPP operations, picked by operation code in handleJobOperation. A true result
// means the client already has its response, so the caller must not send another; false means
// nothing was sent. The two handlers for a single job find the job first, then check the user, and
// just return when either step fails, because the refusal has been sent by then. This list has to
// match the cases of that switch, as it is what addedOperations hands out.
constexpr int kOperations[] = {IPP_OP_RESTART_JOB, IPP_OP_PURGE_JOBS, IPP_OP_SET_JOB_ATTRIBUTES};
// The same name is spelled out in refuseOtherJobAttributes, so a keyword added here alone would be
// listed as settable and still refused.
constexpr const char *kSettableJobAttributes[] = {"job-hold-until"};
// PAPPL's job-hold-until-supported.
constexpr const char *kHoldUntil[] = {"day-time", "evening",      "indefinite",  "night",
                                      "no-hold",  "second-shift", "third-shift", "weekend"};

bool isHoldUntil(const char *value)
{
    for (const char *v : kHoldUntil)
        if (value && !strcmp(value, v))
            return true;
    return false;
}

pappl_job_t *requestedJob(pappl_client_t *client)
{
    pappl_job_t *job = papplClientGetJob(client);
    if (!job)
        papplClientRespondIPP(client, IPP_STATUS_ERROR_BAD_REQUEST, "Missing job-id or job-uri.");
    return job;
}

// The job attributes of the request other than job-hold-until are refused
// (returned in the unsupported group).
bool refuseOtherJobAttributes(pappl_client_t *client, ipp_attribute_t *&hold)
{
    ipp_t *request = papplClientGetRequest(client);
    bool refused = false;
    // The walk goes on after a refusal so that each unsuitable attribute is returned to the
    // client.
    for (ipp_attribute_t *attr = ippFirstAttribute(request); attr;
         attr = ippNextAttribute(request)) {
        if (ippGetGroupTag(attr) != IPP_TAG_JOB || !ippGetName(attr))
            continue;
        // Null for a value that is not a string; isHoldUntil takes null as no match.
        const char *value = ippGetString(attr, 0, nullptr);
        if (!strcmp(ippGetName(attr), "job-hold-until") && ippGetCount(attr) == 1 &&
            (ippGetValueTag(attr) == IPP_TAG_KEYWORD || ippGetValueTag(attr) == IPP_TAG_NAME) &&
            isHoldUntil(value)) {
            hold = attr;
            continue;
        }
        papplClientRespondIPPUnsupported(client, attr);
        refused = true;
    }
    if (refused)
        papplClientRespondIPP(client, IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES,
                              "Only job-hold-until (a job-hold-until-supported keyword) can be "
                              "set; nothing was changed.");
    return refused;
}

void setJobAttributes(pappl_client_t *client)
{
    pappl_job_t *job = requestedJob(client);
    if (!job || !_papplPrinterIsAuthorized(client))
        return;
    ipp_attribute_t *hold = nullptr;
    if (refuseOtherJobAttributes(client, hold))
        return;
    if (!hold) {
        papplClientRespondIPP(client, IPP_STATUS_ERROR_BAD_REQUEST, "No job attribute to set.");
        return;
    }
    const ipp_jstate_t state = papplJobGetState(job);
    if (state != IPP_JSTATE_PENDING && state != IPP_JSTATE_HELD) {
        papplClientRespondIPP(client, IPP_STATUS_ERROR_NOT_POSSIBLE,
                              "Job %d is no longer pending or held.", papplJobGetID(job));
        return;
    }
    // Not null: hold is set only after its value matched a known keyword.
    const char *until = ippGetString(hold, 0, nullptr);
    const char *user = papplClientGetUsername(client);
    bool ok;
    // A pending job has no hold to lift, so no-hold succeeds without a call, while a held job is
    // released. Any other keyword, such as night, goes to papplJobHold for pending and held jobs
    // alike.
    if (!strcmp(until, "no-hold"))
        ok = state == IPP_JSTATE_PENDING || papplJobRelease(job, user);
    else
        ok = papplJobHold(job, user, until, 0);
    // The job may have left the state read above before the call, so a failure here gets the same
    // answer as the earlier check.
    if (ok)
        papplClientRespondIPP(client, IPP_STATUS_OK, "job-hold-until set to %s.", until);
    else
        papplClientRespondIPP(client, IPP_STATUS_ERROR_NOT_POSSIBLE,
                              "Job %d is no longer pending or held.", papplJobGetID(job));
}

// Documents are removed once their job ends, so an ended job cannot be
// printed again.
void restartJob(pappl_client_t *client)
{
    pappl_job_t *job = requestedJob(client);
    if (!job || !_papplPrinterIsAuthorized(client))
        return;
    // IPP numbers job states in order: pending 3 to stopped 6 are unfinished, canceled 7 to
    // completed 9 have ended. A processing job (5) thus gets the first answer.
    if (papplJobGetState(job) < IPP_JSTATE_CANCELED)
        papplClientRespondIPP(client, IPP_STATUS_ERROR_NOT_POSSIBLE, "Job %d has not ended.",
                              papplJobGetID(job));
    else
        papplClientRespondIPP(client, IPP_STATUS_ERROR_NOT_POSSIBLE,
                              "Job %d cannot be restarted: its document is not kept once the job "
                              "ends; submit it again.",
                              papplJobGetID(job));
}

void purgeJobs(pappl_client_t *client)
{
    pappl_printer_t *printer = papplClientGetPrinter(client);
    if (!printer) {
        papplClientRespondIPP(client, IPP_STATUS_ERROR_NOT_FOUND, "No printer at this URI.");
        return;
    }
    // HTTP_STATUS_CONTINUE is the result for an allowed client. This check is not about owning a
    // job, because the operation cancels all the printer's jobs, whoever sent them.
    if (papplClientIsAuthorized(client) != HTTP_STATUS_CONTINUE) {
        papplClientRespondIPP(client, IPP_STATUS_ERROR_NOT_AUTHORIZED, "Not authorized.");
        return;
    }
    papplPrinterCancelAllJobs(printer);
    papplClientRespondIPP(client, IPP_STATUS_OK,
                          "All jobs canceled; ended jobs stay in the job history until it is "
                          "cleaned.");
}

} // namespace

std::span<const int> addedOperations()
{
    // The span stays valid because it views an array that lives as long as the program.
    return kOperations;
}

std::span<const char *const> settableJobAttributes()
{
    return kSettableJobAttributes;
}

bool handleJobOperation(pappl_client_t *client)
{
    switch (papplClientGetOperation(client)) {
    case IPP_OP_SET_JOB_ATTRIBUTES: setJobAttributes(client); return true;
    case IPP_OP_RESTART_JOB: restartJob(client); return true;
    case IPP_OP_PURGE_JOBS: purgeJobs(client); return true;
    default: return false;
    }
}

} // namespace fcapp
