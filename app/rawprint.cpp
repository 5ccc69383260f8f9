// rawprint.cpp - a document in the printer's own command stream, sent to the
// device unchanged.
#include "rawprint.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pappl/device_lease.h"

namespace fcapp {

// Copies the job's document file to the device in blocks of up to 64 KB, inside the callback given
// to printWithLease, and returns false with an error logged when opening, reading or writing
// fails.
bool printRaw(pappl_job_t *job, pappl_pr_options_t *, pappl_device_t *given)
{
    return printWithLease(job, given, [job](pappl_device_t *device) {
        const int fd = open(papplJobGetFilename(job), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Unable to open the document: %s",
                        strerror(errno));
            return false;
        }
        bool ok = true;
        unsigned char buffer[65536];
        ssize_t n = 0;
        // A short write counts as a failure and ends the copy. A cancel ends it too, but leaves ok
        // true.
        while (ok && !papplJobIsCanceled(job) && (n = read(fd, buffer, sizeof(buffer))) > 0)
            ok = papplDeviceWrite(device, buffer, size_t(n)) == n;
        if (n < 0)
            ok = false;
        close(fd);
        if (!ok)
            papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Unable to send the document to the printer.");
        return ok;
    });
}

} // namespace fcapp
