// PAPPL 1.3.1 fault: it prints PWG and Apple raster from the client's
// connection.  Here documents received over IPP, raster included, are
// written to the job's spool file before the job is queued, with a bound on
// how long the client may go without sending a byte.
#ifndef FCAPP_PAPPL_INTAKE_H
#define FCAPP_PAPPL_INTAKE_H

#include <pappl/pappl.h>

#include <cstdint>
#include <string>

namespace fcapp {

// Longest a client may go without a byte of its document (or of a request).
constexpr int kUploadTimeoutSeconds = 30;

// Most the spool's file system keeps free of documents (a twentieth of it
// when that is less): a document that would take it below is refused.
constexpr uint64_t kSpoolReserveBytes = uint64_t{256} << 20;

// Receive the document of job from client into the job's spool file, queue
// the job and answer the request.  A document that cannot be received
// (timeout, the client hangs up, the spool cannot be written or is full)
// still queues the job, marked, and its filter ends it aborted with the
// reason.  False
// without touching anything when PAPPL's job object is not as expected.
bool receiveDocument(pappl_client_t *client, pappl_job_t *job);

// For a job whose document never fully arrived: log the reason, give the
// job its reasons and message and return true; false for any other job.
bool endFailedUpload(pappl_job_t *job);

// Forget the mark of a job that has ended.
void forgetUpload(int printerId, int jobId);

} // namespace fcapp

#endif // FCAPP_PAPPL_INTAKE_H
