// rawprint.h - documents already in the printer's own command stream.
#ifndef FCAPP_RAWPRINT_H
#define FCAPP_RAWPRINT_H

#include <pappl/pappl.h>

namespace fcapp {

// The printer's own command stream, accepted as it is.
constexpr const char *kRawFormat = "application/vnd.fc-inkjet";

// PAPPL print callback for kRawFormat: the document (from fcformat, say)
// goes to the device unchanged.
bool printRaw(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device);

} // namespace fcapp

#endif // FCAPP_RAWPRINT_H
