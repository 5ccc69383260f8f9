// printer_operator_ops.cpp - printer operations that are the operator's.
//
// PAPPL 1.3.1 authorizes Disable-Printer, Enable-Printer and
// Cancel-Current-Job as print operations, so any network client can stop a
// printer accepting jobs or cancel whatever it is printing; and it lets any
// client cancel, hold or release any job (a client that is not the job's
// owner is checked against the admin group with remote access allowed).
// With an authentication service it asks an anonymous client to log in
// even to read or finish its own job.  This definition, taking PAPPL's
// calls to _papplPrinterIsAuthorized first, makes the first three
// administrative, lets a job's owner (its authenticated user name, or the
// requesting-user-name PAPPL records for an anonymous client) or an
// administrator cancel, hold or release it, and leaves the rest to PAPPL.
#include <dlfcn.h>

#include <cstring>

#include "access.h"

using namespace fcapp;

namespace {

bool respondUnless(pappl_client_t *client, http_status_t code)
{
    if (code == HTTP_STATUS_CONTINUE)
        return true;
    papplClientRespond(client, code, nullptr, nullptr, 0, 0);
    return false;
}

// The user name PAPPL gives a job this client creates.
const char *requestingUser(pappl_client_t *client)
{
    if (const char *user = papplClientGetUsername(client))
        return user;
    ipp_attribute_t *attr =
        ippFindAttribute(papplClientGetRequest(client), "requesting-user-name", IPP_TAG_NAME);
    const char *name = attr ? ippGetString(attr, 0, nullptr) : nullptr;
    return name ? name : "guest";
}

// PAPPL's print check: the printer's print group, if it has one.
http_status_t printCheck(pappl_client_t *client)
{
    char group[256];
    const char *name =
        papplPrinterGetPrintGroup(papplClientGetPrinter(client), group, sizeof(group));
    if (name && !*name)
        name = nullptr;
    return _papplClientIsAuthorizedForGroup(client, true, name, name ? groupIdOf(name) : gid_t(-1));
}

bool ownsJob(pappl_client_t *client, pappl_job_t *job)
{
    const char *owner = papplJobGetUsername(job);
    return owner && !strcmp(owner, requestingUser(client));
}

} // namespace

extern "C" bool _papplPrinterIsAuthorized(pappl_client_t *client)
{
    using Fn = decltype(&_papplPrinterIsAuthorized);
    static const Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "_papplPrinterIsAuthorized"));
    if (!client || !next)
        return false;
    pappl_job_t *job = papplClientGetJob(client);
    switch (papplClientGetOperation(client)) {
    case IPP_OP_DISABLE_PRINTER:
    case IPP_OP_ENABLE_PRINTER:
    case IPP_OP_CANCEL_CURRENT_JOB: return respondUnless(client, papplClientIsAuthorized(client));
    case IPP_OP_CANCEL_JOB:
    case IPP_OP_HOLD_JOB:
    case IPP_OP_RELEASE_JOB:
        if (job && !ownsJob(client, job))
            return respondUnless(client, papplClientIsAuthorized(client));
        break;
    default: break;
    }
    // Reading, completing or cancelling one's own job is a print operation;
    // PAPPL's owner test would send an anonymous client to the admin check.
    if (job && authenticates(papplClientGetSystem(client)))
        return respondUnless(client, printCheck(client));
    return next(client);
}
