// filters_pdf.cpp - PDF documents rendered by the host library's renderer
// (MuPDF's mutool, else Ghostscript) into full pages of 8-bit sRGB at the
// job's media size and resolution, fed page by page to the driver's raster
// callbacks, which separate them in the job's colour mode.
//
// The renderer is a child process with the host library's limits
// (render/child.h): killed with its group when the job is cancelled or
// fails, or when it stops producing output, and by the kernel when the
// server ends, so it never outlives the server (it reads the spool file
// itself and would otherwise render on until its next write).
#include "filters.h"
#include "pappl/device_lease.h"
#include "render.h"

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace fcapp {

bool printPdf(pappl_job_t *job, pappl_device_t *device, void *data);

namespace {

double points(int hundredthsMm)
{
    return double(hundredthsMm) * 72.0 / 2540.0;
}

// What to render for the job's options: its media, resolution and colour.
fchost::RenderRequest renderRequest(const pappl_pr_options_t &options, const char *file)
{
    const cups_page_header2_t &h = options.header;
    fchost::RenderRequest r;
    r.file = file;
    r.xdpi = h.HWResolution[0];
    r.ydpi = h.HWResolution[1];
    r.widthPoints = points(options.media.size_width);
    r.lengthPoints = points(options.media.size_length);
    // Gray jobs too are rendered in colour: the host's model makes gray of
    // it, as it does on the CUPS driver's pages.
    r.gray = false;
    r.firstPage = options.first_page > 1 ? unsigned(options.first_page) : 1;
    if (options.last_page > 0 && options.last_page < INT_MAX)
        r.lastPage = unsigned(options.last_page);
    return r;
}

// The raster header of a rendered page: the job's, at the page's size.
cups_page_header2_t pageHeader(const cups_page_header2_t &job,
                               const fchost::DocumentRenderer &renderer)
{
    cups_page_header2_t h = job;
    const bool gray = renderer.channels() == 1;
    h.cupsColorSpace = gray ? CUPS_CSPACE_SW : CUPS_CSPACE_SRGB;
    h.cupsColorOrder = CUPS_ORDER_CHUNKED;
    h.cupsNumColors = unsigned(renderer.channels());
    h.cupsBitsPerColor = 8;
    h.cupsBitsPerPixel = unsigned(8 * renderer.channels());
    h.cupsWidth = renderer.width();
    h.cupsHeight = renderer.height();
    h.cupsBytesPerLine = unsigned(renderer.rowBytes());
    return h;
}

// What one run of the renderer printed.
struct RunResult {
    bool ok = true;
    bool started = false; // the driver's job was started
    // Counts on through the copies: two copies of three pages are numbered 1 to 6.
    unsigned pages = 0;
    // Set only when the raster itself was at fault; left empty when a callback refused or the job
    // was cancelled.
    std::string why;
};

// Feed every page of one rendering to the driver.
void printRun(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device,
              const pappl_pr_driver_data_t &driver, fchost::DocumentRenderer &renderer,
              RunResult &run)
{
    const cups_page_header2_t jobHeader = options->header;
    std::vector<unsigned char> line;
    while (run.ok && renderer.nextPage()) {
        if (!run.started) {
            if (!driver.rstartjob_cb(job, options, device)) {
                run.ok = false;
                break;
            }
            run.started = true;
        }
        const unsigned page = ++run.pages;
        options->header = pageHeader(jobHeader, renderer);
        if (!driver.rstartpage_cb(job, options, device, page)) {
            run.ok = false;
            break;
        }
        line.resize(renderer.rowBytes());
        for (unsigned y = 0; y < renderer.height() && run.ok; ++y) {
            // Rows already rendered must not outlast a cancel.
            if (y % 64 == 0 && papplJobIsCanceled(job)) {
                run.ok = false;
                break;
            }
            if (!renderer.readRow(line.data())) {
                run.ok = false;
                run.why = renderer.failure();
            } else if (!driver.rwriteline_cb(job, options, device, y, line.data())) {
                run.ok = false;
            }
        }
        if (!run.ok)
            break;
        if (!driver.rendpage_cb(job, options, device, page)) {
            run.ok = false;
            break;
        }
        papplJobSetImpressionsCompleted(job, 1);
    }
    options->header = jobHeader;
}

// The document's copies on the job's device.
bool printPdfOn(pappl_job_t *job, pappl_device_t *device)
{
    const char *file = papplJobGetFilename(job);
    pappl_pr_options_t *options = papplJobCreatePrintOptions(job, 0, true);
    if (!file || !options) {
        papplJobDeletePrintOptions(options);
        return false;
    }
    pappl_pr_driver_data_t driver;
    papplPrinterGetDriverData(papplJobGetPrinter(job), &driver);
    const fchost::RenderRequest request = renderRequest(*options, file);
    fchost::ChildHooks hooks;
    hooks.cancelled = [job] { return papplJobIsCanceled(job); };
    hooks.message = [job](const std::string &line) {
        papplLogJob(job, PAPPL_LOGLEVEL_DEBUG, "renderer: %s", line.c_str());
    };

    // A failure of the renderer (it cannot read the document, stops, dies
    // within a page) is the document's; the driver reports its own.
    RunResult run;
    std::string renderFailure;
    const int copies = options->copies > 0 ? options->copies : 1;
    for (int copy = 0; copy < copies && run.ok && renderFailure.empty(); ++copy) {
        fchost::DocumentRenderer renderer(request, hooks);
        if (!renderer.start()) {
            renderFailure = renderer.failure();
            break;
        }
        if (copy == 0)
            papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Rendering with %s at %ux%u dpi%s%s%s.",
                        fchost::engineName(renderer.engine()), request.xdpi, request.ydpi,
                        renderer.engineReason().empty() ? "" : " (",
                        renderer.engineReason().c_str(),
                        renderer.engineReason().empty() ? "" : ")");
        const unsigned before = run.pages;
        printRun(job, options, device, driver, renderer, run);
        if (renderer.cancelled())
            break;
        if (!run.ok) {
            renderer.stop();
            if (!run.why.empty())
                renderFailure = run.why;
            break;
        }
        if (!renderer.finish())
            renderFailure = renderer.failure();
        else if (run.pages == before)
            renderFailure = "the document has no page to print";
    }
    if (run.started && !driver.rendjob_cb(job, options, device))
        run.ok = false;
    papplJobDeletePrintOptions(options);

    if (papplJobIsCanceled(job))
        return false;
    if (!renderFailure.empty()) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "The PDF document could not be printed: %s.",
                    renderFailure.c_str());
        papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
        return false;
    }
    return run.ok;
}

} // namespace

bool printPdf(pappl_job_t *job, pappl_device_t *device, void *)
{
    return printWithLease(job, device,
                          [job](pappl_device_t *leased) { return printPdfOn(job, leased); });
}

} // namespace fcapp
