// device_file.h - file: devices: a directory, a regular file, a FIFO or a
// character device, written by one job at a time.
//
// A directory gets one new file per job, created exclusively: the job's
// name when that is free, else the name with the printer and job ids.  A
// regular file is appended to, a FIFO waits for its reader, a character
// device is written as it is.  A failed write, or a file that is no longer
// at its path when the job ends, fails the job with the reason.
#ifndef FCAPP_DEVICE_FILE_H
#define FCAPP_DEVICE_FILE_H

#include <pappl/pappl.h>

namespace fcapp {

// Register the app's "file" scheme with PAPPL in place of its own.
void addFileScheme();

// Whether uri names a file: device.
bool isFileDeviceUri(const char *uri);

// The job's own device for the file: URI uri; nothing when it cannot be
// opened, the reason then in the job's log, message and reasons.
pappl_device_t *openJobFileDevice(pappl_job_t *job, const char *uri);

// Flush a device from openJobFileDevice and check that every byte went out
// and that the file is still where the URI names it; ok when all is well
// and ok was.  A failure is reported on the job.  Without a device, ok.
bool finishJobFileDevice(pappl_device_t *device, bool ok);

} // namespace fcapp

#endif // FCAPP_DEVICE_FILE_H
