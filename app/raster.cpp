// raster.cpp - the driver's raster callbacks: one job's pages from PAPPL's
// raster lines to the printer.
//
// One page: PAPPL hands over full-page raster lines (8-bit gray, 8-bit sRGB
// or 1-bit black); the host library's line converter turns the window inside
// the unprintable edges into strips and its job model hands them to the
// formatter, whose commands are written to the PAPPL device.
#include "raster.h"

#include <algorithm>
#include <memory>
#include <string>

#include "carrier.h"
#include "fchost.h"
#include "fchost_cups.h"
#include "ink.h"
#include "layout.h"
#include "pappl/device_lease.h"
#include "rowpairs.h"
#include "supplies.h"

namespace fcapp {

namespace {

// What one job keeps between PAPPL's callbacks.
struct JobContext {
    std::unique_ptr<JobLease> lease; // the printer's device, held to the end
    pappl_device_t *device = nullptr;
    std::unique_ptr<fchost::PrintJob> print;
    std::unique_ptr<fchost::LineConverter> lines; // the current page's
    fchost::PagePlan plan;                        // the current page's
    unsigned pageHeight = 0;                      // raster lines the page declares
    unsigned linesSeen = 0;                       // raster lines received, through the last one
    uint64_t inkRows = 0;                         // rows of the page the formatter took
    bool writeFailed = false;                     // the device refused bytes
    bool failed = false;                          // the job cannot go on; already said why
};

JobContext *contextOf(pappl_job_t *job)
{
    return static_cast<JobContext *>(papplJobGetData(job));
}

PrintQuality qualityOf(ipp_quality_t q)
{
    if (q == IPP_QUALITY_DRAFT)
        return PrintQuality::Draft;
    if (q == IPP_QUALITY_HIGH)
        return PrintQuality::High;
    return PrintQuality::Normal;
}

ColourMode colourModeOf(pappl_color_mode_t mode)
{
    if (mode & PAPPL_COLOR_MODE_MONOCHROME)
        return ColourMode::Monochrome;
    if (mode & PAPPL_COLOR_MODE_PROCESS_MONOCHROME)
        return ColourMode::ProcessMonochrome;
    if (mode & PAPPL_COLOR_MODE_COLOR)
        return ColourMode::Colour;
    return ColourMode::Auto;
}

// The job's options for a page's planner.
PageOptions pageOptionsOf(const pappl_pr_options_t *options)
{
    PageOptions o;
    const char *value = cupsGetOption(kCartridgesOption, options->num_vendor, options->vendor);
    o.cartridges = fchost::parseCartridges(value ? value : "").value_or(Cartridges::BlackAndColour);
    o.mode = colourModeOf(options->print_color_mode);
    o.quality = qualityOf(options->print_quality);
    o.mediaType = options->media.type;
    return o;
}

// End the job's work with a message and a job-state-reason; the callbacks
// that follow fail quietly.
bool failJob(pappl_job_t *job, JobContext &ctx, pappl_jreason_t reason, const char *format,
             const std::string &detail)
{
    if (!ctx.failed) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, format, detail.c_str());
        if (reason != PAPPL_JREASON_NONE)
            papplJobSetReasons(job, reason, PAPPL_JREASON_NONE);
    }
    ctx.failed = true;
    return false;
}

bool startJob(pappl_job_t *job, pappl_pr_options_t *, pappl_device_t *device)
{
    // The job's data is never replaced: that would lose the buffers of the
    // one already there.
    auto lease = JobLease::acquire(job, device);
    if (!lease || contextOf(job))
        return false;
    auto ctx = std::make_unique<JobContext>();
    ctx->device = lease->device();
    ctx->lease = std::move(lease);
    ctx->print = std::make_unique<fchost::PrintJob>(deviceSink(ctx->device));
    papplJobSetData(job, ctx.release());
    return true;
}

bool startPage(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *, unsigned page)
{
    JobContext *ctx = contextOf(job);
    // No page is begun for a cancelled job (PAPPL goes on to further copies).
    if (!ctx || ctx->failed || papplJobIsCanceled(job))
        return false;
    const std::string pageNo = "Page " + std::to_string(page) + ": ";
    const cups_page_header2_t &h = options->header;
    fchost::RasterFormat format;
    const std::string why = fchost::rasterFormatOf(h, format);
    if (!why.empty())
        return failJob(job, *ctx, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR, "%s.", pageNo + why);
    fchost::PagePlan plan;
    try {
        // A page the printer cannot take (one the paper advance cannot span
        // among them) is refused whole, before any byte of it is sent, as
        // the CUPS driver does.
        plan = planPage(h, format, pageOptionsOf(options));
    } catch (const fchost::Error &e) {
        return failJob(job, *ctx, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR, "%s.",
                       pageNo + e.what());
    }
    try {
        // The page's start goes to the printer last: once it has, the page
        // is open and will be ejected however it ends.
        auto lines = std::make_unique<fchost::LineConverter>(format, plan.job, plan.firstColumn);
        ctx->print->startPage(plan.job);
        ctx->lines = std::move(lines);
        ctx->plan = plan;
    } catch (const fchost::Error &e) {
        return failJob(job, *ctx, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR, "%s",
                       pageNo + e.what());
    }
    ctx->pageHeight = h.cupsHeight;
    ctx->linesSeen = 0;
    ctx->inkRows = 0;
    const fchost::JobSettings &settings = ctx->plan.job;
    papplLogJob(
        job, PAPPL_LOGLEVEL_INFO,
        "Page %u: %d planes, quality level %d, %d pass(es), %ux%u dpi, %u x %u pixels printed.",
        page, settings.planes, settings.quality,
        fchost::passesFor(settings.passClass, settings.quality), h.HWResolution[0],
        h.HWResolution[1], ctx->plan.columns, ctx->plan.rows);
    return true;
}

// A device that refuses bytes ends the job at once; PAPPL may go on calling
// for the rows of a streamed page, which then fail without a word.
bool checkDevice(pappl_job_t *job, JobContext &ctx)
{
    if (ctx.print->ok())
        return true;
    ctx.writeFailed = true;
    return failJob(job, ctx, PAPPL_JREASON_NONE, "%s", "Unable to write to the printer.");
}

bool writeLine(pappl_job_t *job, pappl_pr_options_t *, pappl_device_t *, unsigned y,
               const unsigned char *line)
{
    JobContext *ctx = contextOf(job);
    if (!ctx || !ctx->lines || ctx->failed)
        return false;
    ctx->linesSeen = std::max(ctx->linesSeen, y + 1);
    const fchost::PagePlan &l = ctx->plan;
    if (y < l.firstRow || y >= l.firstRow + l.rows)
        return true;
    try {
        if (ctx->print->outputRow(int32_t(y - l.firstRow), ctx->lines->convert(line)))
            ++ctx->inkRows;
    } catch (const fchost::Error &e) {
        return failJob(job, *ctx, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, "%s",
                       "Row " + std::to_string(y) + ": " + e.what());
    }
    return checkDevice(job, *ctx);
}

void recordInk(pappl_job_t *job, JobContext &ctx)
{
    const fchost::InkReport report = ctx.print->takeInkUsage();
    pappl_printer_t *printer = papplJobGetPrinter(job);
    inkBook().addDots(papplPrinterGetID(printer), report.planes, report.dots);
    updateSupplies(printer);
}

// A page that ends before its last row (a cancel, a document that stops
// short, a row that could not be taken): the printer has had the page's
// start, so what was printed of it is printed and the sheet ejected, and the
// printer is left at a page boundary.  Not when the device refuses bytes.
void closeOpenPage(pappl_job_t *job, JobContext &ctx)
{
    if (!ctx.lines)
        return;
    ctx.lines.reset();
    if (ctx.writeFailed)
        return;
    try {
        ctx.print->endPage();
        recordInk(job, ctx);
    } catch (const fchost::Error &) {
    }
}

// A page whose raster stopped short: it is ejected and the job ends aborted.
bool endShortPage(pappl_job_t *job, JobContext &ctx, unsigned page)
{
    closeOpenPage(job, ctx);
    return failJob(job, ctx, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, "%s",
                   "Page " + std::to_string(page) + ": the document ended after " +
                       std::to_string(ctx.linesSeen) + " of its " + std::to_string(ctx.pageHeight) +
                       " rows.");
}

bool endPage(pappl_job_t *job, pappl_pr_options_t *, pappl_device_t *, unsigned page)
{
    JobContext *ctx = contextOf(job);
    if (!ctx || !ctx->lines)
        return false;
    if (ctx->failed) {
        closeOpenPage(job, *ctx);
        return false;
    }
    if (ctx->linesSeen < ctx->pageHeight)
        return endShortPage(job, *ctx, page);
    ctx->lines.reset();
    try {
        ctx->print->endPage();
        recordInk(job, *ctx);
    } catch (const fchost::Error &e) {
        return failJob(job, *ctx, PAPPL_JREASON_NONE, "%s",
                       "Page " + std::to_string(page) + ": " + e.what());
    }
    return checkDevice(job, *ctx);
}

bool endJob(pappl_job_t *job, pappl_pr_options_t *, pappl_device_t *)
{
    std::unique_ptr<JobContext> ctx(contextOf(job));
    papplJobSetData(job, nullptr);
    if (!ctx)
        return false;
    bool ok = !ctx->failed;
    // A filter that stops within a page (a cancelled PDF) leaves it open.
    closeOpenPage(job, *ctx);
    try {
        ctx->print->end();
    } catch (const fchost::Error &) {
        if (!ctx->writeFailed)
            papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Unable to write to the printer.");
        ok = false;
    }
    return ctx->lease->finish(ok);
}

} // namespace

void addRasterCallbacks(pappl_pr_driver_data_t *data)
{
    data->rstartjob_cb = startJob;
    data->rstartpage_cb = startPage;
    data->rwriteline_cb = writeLine;
    data->rendpage_cb = endPage;
    data->rendjob_cb = endJob;
    // Pages at 600 rows per inch (600x600 dpi from clients) print at 300.
    pairRowsAroundRasterCallbacks(data);
}

} // namespace fcapp
