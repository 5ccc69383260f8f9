// printer_fields.cpp - PAPPL 1.3.1's printer fields, checked against its
// accessors (ones that take no lock: the caller may hold the printer's).
#include "printer_fields.h"

#include <atomic>

namespace fcapp {

PapplPrinterFields *printerFields(pappl_printer_t *printer)
{
    if (!printer)
        return nullptr;
    auto *f = reinterpret_cast<PapplPrinterFields *>(printer);
    // Fields from the first to the last of the mirror, none of which changes
    // while the caller holds the printer.
    const bool same =
        f->system == papplPrinterGetSystem(printer) &&
        f->printer_id == papplPrinterGetID(printer) && f->name == papplPrinterGetName(printer) &&
        f->device_uri == papplPrinterGetDeviceURI(printer) &&
        f->max_active_jobs == papplPrinterGetMaxActiveJobs(printer) &&
        f->max_completed_jobs == papplPrinterGetMaxCompletedJobs(printer) &&
        f->max_preserved_jobs == papplPrinterGetMaxPreservedJobs(printer) &&
        cupsArrayCount(f->active_jobs) == papplPrinterGetNumberOfActiveJobs(printer) &&
        cupsArrayCount(f->all_jobs) == papplPrinterGetNumberOfJobs(printer) &&
        cupsArrayCount(f->completed_jobs) == papplPrinterGetNumberOfCompletedJobs(printer) &&
        f->next_job_id == papplPrinterGetNextJobID(printer) &&
        f->impcompleted == papplPrinterGetImpressionsCompleted(printer);
    if (same)
        return f;
    static std::atomic<bool> said{false};
    if (!said.exchange(true))
        papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR,
                        "This PAPPL's printer object is not laid out as PAPPL 1.3.1's; the app "
                        "leaves the job history to PAPPL.");
    return nullptr;
}

} // namespace fcapp
