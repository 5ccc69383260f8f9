// PAPPL 1.3.1 fault: raster documents printed from the client's connection.
// Documents received over IPP are written to the spool first.
//
// PAPPL 1.3.1 spools most documents but prints PWG and Apple raster from the
// client's connection, so a slow client holds the printer and a raster job
// arriving while another prints is turned away.  Here every document goes to
// the job's spool file (PAPPL's own name for it, so the job looks to PAPPL
// and to the state file like any other) and is queued once it is whole.
//
// A document that does not arrive whole still has a job: it is queued with
// a mark, and the job's filter ends it aborted with the reason, through the
// same path as every other job.  Nothing here takes a printer's lock; the
// only PAPPL lock taken is the job's own, alone.
#include "pappl/intake.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "write_all.h"
#include "pappl/job_fields.h"

extern "C" {
// PAPPL 1.3.1's own, exported through its procedure linkage table.
void _papplJobSubmitFile(pappl_job_t *job, const char *filename);
void _papplJobCopyAttributesNoLock(pappl_job_t *job, pappl_client_t *client, cups_array_t *ra);
}

namespace fcapp {

namespace {

using JobKey = std::pair<int, int>; // printer id, job id

std::mutex uploadsMutex;
std::map<JobKey, std::string> failedUploads; // the reason, by job

JobKey keyOf(pappl_job_t *job)
{
    return {papplPrinterGetID(papplJobGetPrinter(job)), papplJobGetID(job)};
}

enum class Received { Whole, TimedOut, Canceled, ClientGone, ReadError, WriteError, SpoolFull };

struct Upload {
    Received how = Received::Whole;
    size_t bytes = 0;
    int error = 0;        // errno of a read or write error
    uint64_t reserve = 0; // bytes the spool keeps free, when it is full
};

// How often the spool's free space is looked at while a document arrives.
constexpr size_t kSpaceCheckBytes = size_t{1} << 20;

// Whether the file system of fd has room for more of a document: it keeps
// a twentieth of its size free, at most kSpoolReserveBytes (reserve says
// how much), so that no client, nor all of them together, can fill the
// disk the state is saved on.  A file system that cannot be asked has room.
bool spoolHasRoom(int fd, uint64_t &reserve)
{
    struct statvfs fs;
    if (fstatvfs(fd, &fs) != 0)
        return true;
    const uint64_t unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
    reserve = std::min<uint64_t>(kSpoolReserveBytes, uint64_t(fs.f_blocks) * unit / 20);
    // Room for what may arrive before the next look, too.
    return uint64_t(fs.f_bavail) * unit >= reserve + kSpaceCheckBytes;
}

// Wait for more of the document: false when none came in time or the job
// was cancelled meanwhile (how says which).
bool awaitData(http_t *http, pappl_job_t *job, Received &how)
{
    for (int waited = 0; waited < kUploadTimeoutSeconds; ++waited) {
        if (papplJobIsCanceled(job)) {
            how = Received::Canceled;
            return false;
        }
        if (httpWait(http, 1000))
            return true;
    }
    how = Received::TimedOut;
    return false;
}

// The request body into fd.  The body is whole once libcups has moved past
// receiving it; a read of nothing before that is the client going away.
Upload copyBody(http_t *http, pappl_job_t *job, int fd)
{
    Upload u;
    char buffer[32768];
    size_t unchecked = kSpaceCheckBytes; // look before the first write
    while (httpGetState(http) == HTTP_STATE_POST_RECV) {
        if (!awaitData(http, job, u.how))
            return u;
        const ssize_t n = httpRead2(http, buffer, sizeof buffer);
        if (n > 0) {
            if (unchecked >= kSpaceCheckBytes) {
                unchecked = 0;
                if (!spoolHasRoom(fd, u.reserve)) {
                    u.how = Received::SpoolFull;
                    return u;
                }
            }
            unchecked += size_t(n);
            if (!fchost::writeAll(fd, buffer, size_t(n))) {
                u.how = Received::WriteError;
                u.error = errno;
                return u;
            }
            u.bytes += size_t(n);
            continue;
        }
        if (n == 0 && httpError(http) == 0 && httpGetState(http) != HTTP_STATE_POST_RECV)
            break;
        u.how = n == 0 ? Received::ClientGone : Received::ReadError;
        u.error = httpError(http);
        return u;
    }
    return u;
}

std::string describe(const Upload &u)
{
    const std::string after = " after " + std::to_string(u.bytes) + " bytes";
    switch (u.how) {
    case Received::TimedOut:
        return "The document stopped arriving: nothing for " +
               std::to_string(kUploadTimeoutSeconds) + " seconds" + after + ".";
    case Received::Canceled: return "The job was canceled while its document arrived" + after + ".";
    case Received::ClientGone:
        return "The client went away before the end of the document" + after + ".";
    case Received::ReadError:
        return "Unable to read the document" + after + ": " + strerror(u.error) + ".";
    case Received::WriteError:
        return std::string("Unable to write the print file: ") + strerror(u.error) + ".";
    case Received::SpoolFull:
        return "The spool is full: the document was refused" + after + " (" +
               std::to_string(u.reserve >> 20) + " MiB are kept free).";
    case Received::Whole: break;
    }
    return {};
}

ipp_status_t statusOf(Received how)
{
    switch (how) {
    case Received::Whole: return IPP_STATUS_OK;
    case Received::TimedOut: return IPP_STATUS_ERROR_TIMEOUT;
    case Received::Canceled: return IPP_STATUS_ERROR_NOT_POSSIBLE;
    case Received::SpoolFull: return IPP_STATUS_ERROR_REQUEST_VALUE;
    default: return IPP_STATUS_ERROR_INTERNAL;
    }
}

int compareNames(void *a, void *b, void *)
{
    return strcmp(static_cast<const char *>(a), static_cast<const char *>(b));
}

// The job attributes PAPPL puts in its answer to a document, read under the
// job's lock as PAPPL reads them.
void addJobAttributes(pappl_client_t *client, pappl_job_t *job, PapplJobFields *f)
{
    cups_array_t *ra = cupsArrayNew(compareNames, nullptr);
    for (const char *name :
         {"job-id", "job-state", "job-state-message", "job-state-reasons", "job-uri"})
        cupsArrayAdd(ra, const_cast<char *>(name));
    {
        JobReadLock lock(f);
        _papplJobCopyAttributesNoLock(job, client, ra);
    }
    cupsArrayDelete(ra);
}

} // namespace

bool receiveDocument(pappl_client_t *client, pappl_job_t *job)
{
    PapplJobFields *f = jobFields(job);
    if (!f)
        return false;
    http_t *http = papplClientGetHTTP(client);
    // Every wait inside libcups (a chunk header, say) has the same bound.
    httpSetTimeout(http, kUploadTimeoutSeconds, nullptr, nullptr);

    char filename[1024] = "";
    Upload u;
    const int fd = papplJobOpenFile(job, filename, sizeof filename, nullptr, nullptr, "w");
    if (fd < 0) {
        u.how = Received::WriteError;
        u.error = errno;
    } else {
        // A job with an open document is "incoming" to PAPPL: a cancel then
        // marks it and lets the job path end it.
        {
            JobWriteLock lock(f);
            f->fd = fd;
        }
        papplLogJob(job, PAPPL_LOGLEVEL_DEBUG, "Created job file \"%s\", format \"%s\".", filename,
                    papplJobGetFormat(job));
        u = copyBody(http, job, fd);
        if (close(fd) != 0 && u.how == Received::Whole) {
            u.how = Received::WriteError;
            u.error = errno;
        }
    }

    const std::string why = describe(u);
    if (u.how == Received::Whole) {
        papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Received %lu bytes of document data.",
                    static_cast<unsigned long>(u.bytes));
    } else {
        papplLogJob(job, u.how == Received::Canceled ? PAPPL_LOGLEVEL_INFO : PAPPL_LOGLEVEL_ERROR,
                    "%s", why.c_str());
        if (u.how != Received::Canceled) {
            std::lock_guard lock(uploadsMutex);
            failedUploads[keyOf(job)] = why;
        }
        if (fd >= 0)
            unlink(filename);
        // The rest of a request that stopped midway is not waited for: PAPPL
        // reads to its end before answering.
        if (u.how != Received::WriteError)
            shutdown(httpGetFd(http), SHUT_RD);
    }
    _papplJobSubmitFile(job, filename);
    // Only now, with the job queued, may a cancel end it there and then (the
    // number is PAPPL's mark of a document arriving, not used for reading).
    if (fd >= 0) {
        JobWriteLock lock(f);
        f->fd = -1;
    }

    if (u.how == Received::Whole)
        papplClientRespondIPP(client, IPP_STATUS_OK, nullptr);
    else
        papplClientRespondIPP(client, statusOf(u.how), "%s", why.c_str());
    addJobAttributes(client, job, f);
    return true;
}

bool endFailedUpload(pappl_job_t *job)
{
    std::string why;
    {
        std::lock_guard lock(uploadsMutex);
        auto it = failedUploads.find(keyOf(job));
        if (it == failedUploads.end())
            return false;
        why = it->second;
    }
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Not printed: %s", why.c_str());
    papplJobSetMessage(job, "%s", why.c_str());
    papplJobSetReasons(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, PAPPL_JREASON_NONE);
    return true;
}

void forgetUpload(int printerId, int jobId)
{
    std::lock_guard lock(uploadsMutex);
    failedUploads.erase({printerId, jobId});
}

} // namespace fcapp
