// driver.cpp - raster callbacks, supplies, carrier commands and test page of
// the fc two-cartridge inkjet under PAPPL.
//
// One page: PAPPL hands over full-page raster lines (8-bit gray, 8-bit sRGB
// or 1-bit black); the host library's line converter turns the window inside
// the unprintable edges into strips and its job model hands them to the
// formatter, whose commands are written to the PAPPL device.
#include "driver.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "conformance.h"
#include "fchost.h"
#include "fchost_cups.h"
#include "filters.h"
#include "ink.h"
#include "layout.h"
#include "rowpairs.h"

namespace fcapp {

namespace {

std::mutex spoolMutex;
std::string spoolDirectory;

// What one job keeps between PAPPL's callbacks.
struct JobContext {
    std::unique_ptr<JobLease> lease; // the printer's device, held to the end
    pappl_device_t *device = nullptr;
    std::unique_ptr<fchost::PrintJob> print;
    std::unique_ptr<fchost::LineConverter> lines; // the current page's
    PageLayout layout;
    unsigned pageHeight = 0;  // raster lines the page declares
    unsigned linesSeen = 0;   // raster lines received, through the last one
    uint64_t inkRows = 0;     // rows of the page the formatter took
    bool writeFailed = false; // the device refused bytes
    bool failed = false;      // the job cannot go on; already said why
};

JobContext *contextOf(pappl_job_t *job)
{
    return static_cast<JobContext *>(papplJobGetData(job));
}

Quality qualityOf(ipp_quality_t q)
{
    if (q == IPP_QUALITY_DRAFT)
        return Quality::Draft;
    if (q == IPP_QUALITY_HIGH)
        return Quality::High;
    return Quality::Normal;
}

ColorMode colorModeOf(pappl_color_mode_t mode)
{
    if (mode & PAPPL_COLOR_MODE_MONOCHROME)
        return ColorMode::Monochrome;
    if (mode & PAPPL_COLOR_MODE_PROCESS_MONOCHROME)
        return ColorMode::ProcessMonochrome;
    if (mode & PAPPL_COLOR_MODE_COLOR)
        return ColorMode::Color;
    return ColorMode::Auto;
}

Cartridges cartridgesOf(const pappl_pr_options_t *options)
{
    const char *value = cupsGetOption(kCartridgesOption, options->num_vendor, options->vendor);
    if (auto c = value ? parseCartridges(value) : std::nullopt)
        return *c;
    return Cartridges::BlackAndColor;
}

fchost::Sink deviceSink(pappl_device_t *device)
{
    return [device](const uint8_t *bytes, size_t count) {
        return papplDeviceWrite(device, bytes, count) == ssize_t(count);
    };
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
    std::string why = fchost::rasterFormatOf(h, format);
    if (!why.empty())
        return failJob(job, *ctx, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR, "%s.", pageNo + why);
    const bool rasterIsColor = format.channels > 1;
    const int planes =
        planesFor(cartridgesOf(options), colorModeOf(options->print_color_mode), rasterIsColor);
    const int xdpi = int(h.HWResolution[0]);
    const auto passes = passSettingsFor(qualityOf(options->print_quality), xdpi);
    if (!passes)
        return failJob(job, *ctx, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR, "%s.",
                       pageNo + "unsupported resolution " + std::to_string(h.HWResolution[0]) +
                           "x" + std::to_string(h.HWResolution[1]) + " dpi");
    const auto layout = layoutPage(h.cupsWidth, h.cupsHeight, xdpi, int(h.HWResolution[1]), planes,
                                   passes->qualityLevel, why);
    if (!layout)
        return failJob(job, *ctx, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR, "%s.", pageNo + why);

    const fchost::JobSettings settings =
        pageSettings(planes, *passes, *layout, options->media.type);
    // A page the paper advance cannot span is refused whole, before any
    // byte of it is sent, as the CUPS driver does.
    if (layout->rows > fchost::maxPageRows(settings))
        return failJob(
            job, *ctx, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR, "%s.",
            pageNo + "the page is " + std::to_string(h.cupsHeight) +
                " rows tall; the printer takes at most " +
                std::to_string(fchost::maxPageRows(settings) + h.cupsHeight - layout->rows) +
                " rows at " + std::to_string(h.HWResolution[1]) + " dpi");
    try {
        // The page's start goes to the printer last: once it has, the page
        // is open and will be ejected however it ends.
        auto lines = std::make_unique<fchost::LineConverter>(format, settings, layout->firstColumn);
        ctx->print->startPage(settings);
        ctx->lines = std::move(lines);
    } catch (const fchost::Error &e) {
        return failJob(job, *ctx, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR, "%s",
                       pageNo + e.what());
    }
    ctx->layout = *layout;
    ctx->pageHeight = h.cupsHeight;
    ctx->linesSeen = 0;
    ctx->inkRows = 0;
    papplLogJob(
        job, PAPPL_LOGLEVEL_INFO,
        "Page %u: %d planes, quality level %d, %d pass(es), %ux%u dpi, %u x %u pixels printed.",
        page, planes, settings.quality, fchost::passesFor(settings.passClass, settings.quality),
        h.HWResolution[0], h.HWResolution[1], layout->columns, layout->rows);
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
    const PageLayout &l = ctx->layout;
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

// A document already in the printer's own command stream (from fcformat,
// say) goes to the device unchanged.
bool printRaw(pappl_job_t *job, pappl_pr_options_t *, pappl_device_t *device)
{
    auto lease = JobLease::acquire(job, device);
    if (!lease)
        return false;
    const int fd = open(papplJobGetFilename(job), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Unable to open the document: %s", strerror(errno));
        return false;
    }
    bool ok = true;
    unsigned char buffer[65536];
    ssize_t n;
    while (ok && !papplJobIsCanceled(job) && (n = read(fd, buffer, sizeof(buffer))) > 0)
        ok = papplDeviceWrite(lease->device(), buffer, size_t(n)) == n;
    if (n < 0)
        ok = false;
    close(fd);
    if (!ok)
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Unable to send the document to the printer.");
    return lease->finish(ok);
}

// The supplies are published when the printer is created, after every page
// and when a cartridge is replaced; nothing else changes them.  PAPPL calls
// this from pages that hold its system lock, where setting them (a printer
// lock) could wait on a thread that holds that printer's lock and wants the
// system's.
bool statusCallback(pappl_printer_t *)
{
    return true;
}

// PAPPL calls this with its system lock held and removes the printer's
// pages (the cartridges page among them) itself.
void deleteCallback(pappl_printer_t *printer, pappl_pr_driver_data_t *)
{
    inkBook().forget(papplPrinterGetID(printer));
}

// Test page: the host library's test chart, written as an RGB PNG into the
// spool directory each time it is asked for.
const char *testPage(pappl_printer_t *printer, char *buffer, size_t bufsize)
{
    std::string dir;
    {
        std::lock_guard lock(spoolMutex);
        dir = spoolDirectory;
    }
    if (dir.empty())
        return nullptr;
    constexpr uint32_t width = 1600;
    const fchost::TestChart chart(4, width);
    fchost::Image img;
    img.width = width;
    img.height = chart.rows();
    img.channels = 3;
    img.pixels.resize(size_t(width) * img.height * 3);
    std::vector<std::vector<uint8_t>> ink(4, std::vector<uint8_t>(width));
    uint8_t *ptrs[4] = {ink[0].data(), ink[1].data(), ink[2].data(), ink[3].data()};
    for (uint32_t y = 0; y < img.height; ++y) {
        chart.inkRow(y, ptrs);
        uint8_t *out = img.row(y);
        for (uint32_t x = 0; x < width; ++x) {
            const unsigned k = 255u - ink[3][x];
            out[3 * x + 0] = uint8_t((255u - ink[0][x]) * k / 255u);
            out[3 * x + 1] = uint8_t((255u - ink[1][x]) * k / 255u);
            out[3 * x + 2] = uint8_t((255u - ink[2][x]) * k / 255u);
        }
    }
    snprintf(buffer, bufsize, "%s/fc-test-page-%d.png", dir.c_str(), papplPrinterGetID(printer));
    try {
        fchost::writePng(buffer, img);
    } catch (const fchost::Error &e) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "Test page: %s", e.what());
        return nullptr;
    }
    return buffer;
}

void fillMedia(pappl_media_col_t &m, const char *name)
{
    std::memset(&m, 0, sizeof(m));
    if (const pwg_media_t *pwg = pwgMediaForPWG(name)) {
        m.size_width = pwg->width;
        m.size_length = pwg->length;
    }
    snprintf(m.size_name, sizeof(m.size_name), "%s", name);
    snprintf(m.source, sizeof(m.source), "main");
    snprintf(m.type, sizeof(m.type), "stationery");
    m.left_margin = m.right_margin = kMarginLeftRight;
    m.top_margin = m.bottom_margin = kMarginBottom;
}

const char *defaultMedia()
{
    const char *local = papplLocGetDefaultMediaSizeName();
    for (const char *m : kMedia)
        if (local && !strcmp(m, local))
            return m;
    return kMedia[0];
}

} // namespace

void setSpoolDirectory(const char *directory)
{
    std::lock_guard lock(spoolMutex);
    spoolDirectory = directory ? directory : "";
}

bool driverCallback(pappl_system_t *, const char *driverName, const char *, const char *,
                    pappl_pr_driver_data_t *data, ipp_t **attrs, void *)
{
    if (!driverName || strcmp(driverName, kDriverName))
        return false;

    data->printfile_cb = printRaw;
    data->format = kRawFormat;
    data->rstartjob_cb = startJob;
    data->rstartpage_cb = startPage;
    data->rwriteline_cb = writeLine;
    data->rendpage_cb = endPage;
    data->rendjob_cb = endJob;
    data->status_cb = statusCallback;
    data->testpage_cb = testPage;
    data->delete_cb = deleteCallback;
    // Pages at 600 rows per inch (600x600 dpi from clients) print at 300.
    pairRowsAroundRasterCallbacks(data);

    snprintf(data->make_and_model, sizeof(data->make_and_model), "fc two-cartridge inkjet");
    data->ppm = 4;
    data->ppm_color = 2;
    data->kind = PAPPL_KIND_DOCUMENT | PAPPL_KIND_ENVELOPE;
    data->has_supplies = true;
    data->color_supported = PAPPL_COLOR_MODE_AUTO | PAPPL_COLOR_MODE_MONOCHROME |
                            PAPPL_COLOR_MODE_PROCESS_MONOCHROME | PAPPL_COLOR_MODE_COLOR;
    data->color_default = PAPPL_COLOR_MODE_AUTO;
    data->content_default = PAPPL_CONTENT_AUTO;
    data->quality_default = IPP_QUALITY_NORMAL;
    data->scaling_default = PAPPL_SCALING_AUTO;
    // Clients may send these; PAPPL renders its own pages in sgray_8 or srgb_8.
    data->raster_types = PAPPL_PWG_RASTER_TYPE_BLACK_1 | PAPPL_PWG_RASTER_TYPE_SGRAY_8 |
                         PAPPL_PWG_RASTER_TYPE_SRGB_8 | PAPPL_PWG_RASTER_TYPE_CMYK_8;
    data->force_raster_type = PAPPL_PWG_RASTER_TYPE_NONE;
    data->duplex = PAPPL_DUPLEX_NONE;
    data->sides_supported = PAPPL_SIDES_ONE_SIDED;
    data->sides_default = PAPPL_SIDES_ONE_SIDED;
    // PAPPL renders draft at the first resolution, normal at the middle one
    // and high at the last: 300 dpi twice puts normal at 300 x 300.
    data->num_resolution = 3;
    data->x_resolution[0] = 300;
    data->y_resolution[0] = kRowDpi;
    data->x_resolution[1] = 300;
    data->y_resolution[1] = kRowDpi;
    data->x_resolution[2] = 600;
    data->y_resolution[2] = kRowDpi;
    data->x_default = 300;
    data->y_default = kRowDpi;
    data->borderless = false;
    // PAPPL takes one value for the top and bottom margins: the larger.
    data->left_right = kMarginLeftRight;
    data->bottom_top = kMarginBottom;

    data->num_media = int(kMedia.size());
    for (size_t i = 0; i < kMedia.size(); ++i)
        data->media[i] = kMedia[i];
    data->num_source = 1;
    data->source[0] = "main";
    fillMedia(data->media_default, defaultMedia());
    data->media_ready[0] = data->media_default;
    data->num_type = int(kMediaTypes.size());
    std::copy(kMediaTypes.begin(), kMediaTypes.end(), data->type);
    conformDriverData(data);

    data->num_vendor = 1;
    data->vendor[0] = kCartridgesOption;
    *attrs = ippNew();
    addConformanceAttributes(*attrs, *data);
    static const char *const cartridges[] = {"black-and-color", "color-only", "two-color"};
    ippAddStrings(*attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "fc-cartridges-supported", 3, nullptr,
                  cartridges);
    ippAddString(*attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "fc-cartridges-default", nullptr,
                 cartridges[0]);
    return true;
}

void updateSupplies(pappl_printer_t *printer)
{
    static const pappl_supply_color_t colors[kInks] = {
        PAPPL_SUPPLY_COLOR_BLACK,  PAPPL_SUPPLY_COLOR_CYAN,       PAPPL_SUPPLY_COLOR_MAGENTA,
        PAPPL_SUPPLY_COLOR_YELLOW, PAPPL_SUPPLY_COLOR_LIGHT_CYAN, PAPPL_SUPPLY_COLOR_LIGHT_MAGENTA,
        PAPPL_SUPPLY_COLOR_YELLOW,
    };
    const int id = papplPrinterGetID(printer);
    const auto levels = inkBook().levels(id);
    const auto used = inkBook().used(id);
    pappl_supply_t supplies[kInks];
    pappl_preason_t reasons = PAPPL_PREASON_NONE;
    for (int i = 0; i < kInks; ++i) {
        std::memset(&supplies[i], 0, sizeof(supplies[i]));
        supplies[i].color = colors[i];
        snprintf(supplies[i].description, sizeof(supplies[i].description), "%s", inkDescription(i));
        supplies[i].is_consumed = true;
        supplies[i].level = levels[i];
        supplies[i].type = PAPPL_SUPPLY_TYPE_INK_CARTRIDGE;
        const bool inUse = i <= Yellow || used[size_t(i)] > 0;
        if (inUse && levels[i] == 0)
            reasons |= PAPPL_PREASON_MARKER_SUPPLY_EMPTY;
        else if (inUse && levels[i] <= 10)
            reasons |= PAPPL_PREASON_MARKER_SUPPLY_LOW;
    }
    papplPrinterSetSupplies(printer, kInks, supplies);
    const pappl_preason_t inkReasons =
        PAPPL_PREASON_MARKER_SUPPLY_EMPTY | PAPPL_PREASON_MARKER_SUPPLY_LOW;
    papplPrinterSetReasons(printer, reasons, inkReasons & ~reasons);
}

bool moveCarrier(pappl_printer_t *printer, CarrierMove move, const char *&message)
{
    // Not while a job holds the device, even one PAPPL no longer counts.
    const auto lease = PrinterLease::tryAcquire(printer);
    pappl_device_t *device = lease ? papplPrinterOpenDevice(printer) : nullptr;
    if (!device) {
        message = "The printer is busy or its device cannot be opened.";
        return false;
    }
    bool ok = true;
    try {
        fchost::JobSettings settings;
        settings.planes = 1;
        settings.width = 16;
        fchost::Formatter formatter(settings, deviceSink(device));
        formatter.startDoc();
        if (move == CarrierMove::InstallPosition)
            formatter.installCartridge();
        else
            formatter.sendCartridgeHome();
        formatter.endDoc();
        ok = formatter.ok();
    } catch (const fchost::Error &) {
        ok = false;
    }
    papplDeviceFlush(device);
    papplPrinterCloseDevice(printer);
    message = ok ? (move == CarrierMove::InstallPosition
                        ? "Carrier moved to the cartridge installation position."
                        : "Carrier sent home.")
                 : "Unable to write to the printer.";
    return ok;
}

} // namespace fcapp
