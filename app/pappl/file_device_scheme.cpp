// file_device_scheme.cpp - the "file" device scheme.
//
// PAPPL 1.3.1's file: device opens a FIFO as nothing (the open succeeds
// with no file behind it and every write fails, so every job aborts),
// names a directory's file after the job alone and truncates it (a second
// job of that name empties the first one's output, and follows a link put
// there), and cannot tell a job that its last bytes were lost or that its
// file was removed while it was written (the job completes).  PAPPL
// registers its schemes through this function the first time a device is
// listed, checked or opened; this definition registers the app's file
// scheme (device_file.cpp) in place of PAPPL's.  A second "file" scheme
// added later would be ignored: PAPPL keeps the first of a name.
#include "device_file.h"

extern "C" void _papplDeviceAddFileScheme(void)
{
    fcapp::addFileScheme();
}
