// jobops.h - the IPP/2.1 job operations PAPPL 1.3.1 does not implement:
// Set-Job-Attributes, Restart-Job and Purge-Jobs.
#ifndef FCAPP_JOBOPS_H
#define FCAPP_JOBOPS_H

#include <pappl/pappl.h>

#include <span>

namespace fcapp {

// The operations handleJobOperation answers, for operations-supported.
std::span<const int> addedOperations();

// The job attributes Set-Job-Attributes sets (job-settable-attributes-supported).
std::span<const char *const> settableJobAttributes();

// Answers the request when it is one of the added operations; false
// otherwise (the request is left to other handlers).
bool handleJobOperation(pappl_client_t *client);

} // namespace fcapp

#endif // FCAPP_JOBOPS_H
