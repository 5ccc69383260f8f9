// filters_raster.cpp - PWG and Apple raster documents, read from the job's
// spool file and fed page by page to the driver's raster callbacks, as
// PAPPL feeds a raster stream: the options of each page from its header,
// the job's impressions from the page count the document declares, and a
// cancel noticed at every row.
#include "filters.h"

#include <memory>
#include <string>
#include <vector>

#include "pappl/device_lease.h"
#include "raster_file.h"

namespace fcapp {

bool printRaster(pappl_job_t *job, pappl_device_t *device, void *data);

namespace {

void documentError(pappl_job_t *job, const std::string &why)
{
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "The raster document could not be printed: %s.",
                why.c_str());
    papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
}

struct DeleteOptions {
    void operator()(pappl_pr_options_t *options) const { papplJobDeletePrintOptions(options); }
};
using Options = std::unique_ptr<pappl_pr_options_t, DeleteOptions>;

// The job's options for a page: PAPPL's from the job's attributes, with the
// page's own header.
Options optionsFor(pappl_job_t *job, const cups_page_header2_t &header)
{
    Options options(papplJobCreatePrintOptions(job, unsigned(papplJobGetImpressions(job)),
                                               header.cupsBitsPerPixel > 8));
    if (options)
        options->header = header;
    return options;
}

// The next page's header: false at the end of the document, or with why
// for a page that cannot be read.
bool nextPage(RasterFile &file, cups_page_header2_t &header, std::string &why)
{
    try {
        return file.nextPage(header);
    } catch (const fchost::Error &e) {
        why = e.what();
        return false;
    }
}

enum class PageEnd { Printed, Canceled, Failed };

// One page: the driver takes it or refuses it (and says why), then its rows;
// a cancel leaves the page open for the end of the job to eject.
PageEnd printPage(pappl_job_t *job, const pappl_pr_driver_data_t &driver,
                  pappl_pr_options_t *options, pappl_device_t *device, RasterFile &file,
                  unsigned page)
{
    const cups_page_header2_t &h = options->header;
    if (!driver.rstartpage_cb(job, options, device, page))
        return PageEnd::Failed;
    std::vector<unsigned char> line(h.cupsBytesPerLine);
    for (unsigned y = 0; y < h.cupsHeight; ++y) {
        if (papplJobIsCanceled(job))
            return PageEnd::Canceled;
        // A page whose rows stop short is the driver's to report at its end.
        if (!file.readRow(line.data(), h.cupsBytesPerLine))
            break;
        if (!driver.rwriteline_cb(job, options, device, y, line.data()))
            return PageEnd::Failed;
    }
    return driver.rendpage_cb(job, options, device, page) ? PageEnd::Printed : PageEnd::Failed;
}

// The document's pages on the job's device.
bool printRasterOn(pappl_job_t *job, pappl_device_t *device)
{
    RasterFile file;
    cups_page_header2_t header;
    try {
        file.open(papplJobGetFilename(job));
        if (!file.nextPage(header))
            throw fchost::Error("the document has no page");
    } catch (const fchost::Error &e) {
        documentError(job, e.what());
        return false;
    }
    std::string why; // what ended the document before its end
    if (const unsigned pages = header.cupsInteger[CUPS_RASTER_PWG_TotalPageCount]; pages > 0)
        papplJobSetImpressions(job, int(pages));

    pappl_printer_t *printer = papplJobGetPrinter(job);
    pappl_pr_driver_data_t driver;
    papplPrinterGetDriverData(printer, &driver);
    Options options = optionsFor(job, header);
    if (!options || !driver.rstartjob_cb(job, options.get(), device))
        return false;
    bool ok = true;
    unsigned page = 0;
    do {
        if (papplJobIsCanceled(job))
            break;
        ++page;
        papplSystemAddEvent(papplPrinterGetSystem(printer), printer, job, PAPPL_EVENT_JOB_PROGRESS,
                            nullptr);
        options = optionsFor(job, header);
        const PageEnd end =
            options ? printPage(job, driver, options.get(), device, file, page) : PageEnd::Failed;
        if (end != PageEnd::Printed) {
            ok = end == PageEnd::Canceled;
            break;
        }
        papplJobSetImpressionsCompleted(job, 1);
    } while (nextPage(file, header, why));
    if (ok && !why.empty()) {
        documentError(job, "page " + std::to_string(page + 1) + ": " + why);
        ok = false;
    }
    if (!options)
        options = optionsFor(job, header);
    ok = driver.rendjob_cb(job, options.get(), device) && ok;
    return ok && !papplJobIsCanceled(job);
}

} // namespace

bool printRaster(pappl_job_t *job, pappl_device_t *device, void *)
{
    return printWithLease(job, device,
                          [job](pappl_device_t *leased) { return printRasterOn(job, leased); });
}

} // namespace fcapp
