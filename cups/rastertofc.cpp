// rastertofc - CUPS raster filter for the two-cartridge inkjet.
//
//     rastertofc job user title copies options [file]
//
// Reads CUPS raster (standard input or file) and writes the printer's
// command stream on standard output, one whole page at a time: a page is
// formatted into memory and sent only once it is complete, so a truncated
// page never reaches the printer.  The ink of every page sent is added to
// the queue's ledger before the next page starts.  SIGTERM ends the page being printed with
// an eject and exits non-zero.
#include "fccups.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

using fccups::InkLedger;
using fccups::PagePlan;

enum class PageEnd { Done, Cancelled, Failed };

struct Job {
    InkLedger ledger;
    fchost::InkCounts jobInk;
    std::vector<uint8_t> pageBytes; // the command stream of the page being formatted
    fchost::PrintJob print{[this](const uint8_t *bytes, size_t count) {
        pageBytes.insert(pageBytes.end(), bytes, bytes + count);
        return true;
    }};
    fccups::ColourSettings colour;
    int pages = 0;
};

void reportProgress(uint32_t row, uint32_t rows, int &last)
{
    const int percent = int(uint64_t(row) * 100 / rows);
    if (percent / 10 == last / 10)
        return;
    last = percent;
    std::fprintf(stderr, "ATTR: job-media-progress=%d\n", percent);
}

// Finish the page that was formatted: send it, count its ink in the
// queue's ledger at once.
bool sendPage(Job &job)
{
    job.print.endPage();
    const bool sent = fccups::writeOutput(job.pageBytes.data(), job.pageBytes.size());
    job.pageBytes.clear();
    const fchost::InkReport ink = job.print.takeInkUsage();
    job.ledger.add(ink);
    job.jobInk.add(ink);
    std::fprintf(stderr, "INFO: Page %d: ink dots %s\n", job.pages,
                 fchost::describeInk(ink).c_str());
    if (!sent)
        std::fprintf(stderr, "ERROR: Unable to send page %d to the printer: %s\n", job.pages,
                     std::strerror(errno));
    return sent;
}

PageEnd printPage(Job &job, cups_raster_t *raster, const PagePlan &plan)
{
    job.pageBytes.clear();
    // Room for about a page of dots at once: the page is kept whole until
    // it is sent, and growing it step by step copies it again and again.
    job.pageBytes.reserve(std::min<size_t>(
        size_t(plan.job.planes) * (plan.stripBits / 8) * plan.rows, size_t{64} << 20));
    job.print.startPage(plan.job);
    fchost::LineConverter converter(plan.format, plan.job);
    const uint32_t lineBytes = plan.format.bytesPerLine;
    std::vector<uint8_t> line(lineBytes);
    int progress = -10;
    for (uint32_t y = 0; y < plan.rows; ++y) {
        if (fccups::cancelled())
            break;
        if (cupsRasterReadPixels(raster, line.data(), lineBytes) != lineBytes) {
            if (fccups::cancelled())
                break;
            // Nothing of this page has been sent: drop it whole.
            job.pageBytes.clear();
            job.print.abandon();
            std::fprintf(stderr,
                         "ERROR: Page %d is truncated: the raster data ends after %u of %u "
                         "rows; the page was not printed\n",
                         job.pages, y, plan.rows);
            return PageEnd::Failed;
        }
        job.print.outputRow(int32_t(y), converter.convert(line.data()));
        reportProgress(y + 1, plan.rows, progress);
    }
    if (fccups::cancelled()) {
        std::fprintf(stderr, "INFO: Job cancelled; ejecting page %d\n", job.pages);
        sendPage(job);
        return PageEnd::Cancelled;
    }
    if (!sendPage(job))
        return PageEnd::Failed;
    std::fprintf(stderr, "PAGE: %d 1\n", job.pages);
    return PageEnd::Done;
}

// End of the raster: was it a clean end between pages?
bool cleanEnd(const fccups::RasterInput &input)
{
    return input.eof || fccups::cancelled();
}

int runJob(Job &job, int fd)
{
    fccups::RasterInput input;
    input.fd = fd;
    cups_raster_t *raster = cupsRasterOpenIO(fccups::readRaster, &input, CUPS_RASTER_READ);
    if (!raster) {
        if (fccups::cancelled())
            return 1;
        if (input.bytes == 0) {
            std::fputs("INFO: No pages to print\n", stderr);
            return 0;
        }
        std::fputs("ERROR: The print data is not CUPS raster\n", stderr);
        return 1;
    }
    int status = 0;
    cups_page_header2_t header;
    for (;;) {
        if (fccups::cancelled()) {
            status = 1;
            break;
        }
        if (!cupsRasterReadHeader2(raster, &header)) {
            if (fccups::cancelled()) {
                status = 1;
            } else if (!cleanEnd(input)) {
                std::fprintf(stderr, "ERROR: Malformed raster data after page %d\n", job.pages);
                status = 1;
            }
            break;
        }
        ++job.pages;
        PagePlan plan;
        const std::string problem = fccups::planPage(header, plan);
        plan.job.outputProfile = job.colour.outputProfile;
        plan.job.inkLimit = job.colour.inkLimit;
        if (plan.job.media == fchost::Media::Auto)
            plan.job.media = job.colour.media;
        if (!problem.empty()) {
            std::fprintf(stderr, "ERROR: Page %d cannot be printed: %s\n", job.pages,
                         problem.c_str());
            status = 1;
            break;
        }
        std::fprintf(stderr,
                     "DEBUG: Page %d: %ux%u pixels, %d planes, quality %d, pass class %d, "
                     "left %u, top %u\n",
                     job.pages, plan.format.width, plan.rows, plan.job.planes, plan.job.quality,
                     plan.job.passClass, unsigned(plan.job.left), unsigned(plan.job.top));
        const PageEnd end = printPage(job, raster, plan);
        if (end != PageEnd::Done) {
            status = 1;
            break;
        }
    }
    cupsRasterClose(raster);
    return status;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 6 || argc > 7) {
        std::fprintf(stderr, "Usage: %s job user title copies options [file]\n", argv[0]);
        return 1;
    }
    fccups::installSignalHandlers();
    int fd = 0;
    if (argc == 7) {
        fd = ::open(argv[6], O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            std::fprintf(stderr, "ERROR: Unable to open the print file: %s\n",
                         std::strerror(errno));
            return 1;
        }
    }
    cups_option_t *options = nullptr;
    const int numOptions = cupsParseOptions(argv[5], 0, &options);

    Job job;
    job.ledger.open(std::getenv("CUPS_CACHEDIR"), std::getenv("PRINTER"));
    job.ledger.capacity = fccups::capacityFromOptions(numOptions, options, std::getenv("PPD"));
    const char *profileDir = std::getenv("FC_PROFILE_DIR");
    try {
        job.colour = fccups::colourFromOptions(
            numOptions, options, profileDir && *profileDir ? profileDir : FC_PROFILE_DIR);
    } catch (const fchost::Error &e) {
        std::fprintf(stderr, "ERROR: %s\n", e.what());
        cupsFreeOptions(numOptions, options);
        return 1;
    }
    cupsFreeOptions(numOptions, options);

    int status;
    try {
        status = runJob(job, fd);
        job.print.end();
    } catch (const fchost::Error &e) {
        std::fprintf(stderr, "ERROR: %s\n", e.what());
        status = 1;
    } catch (const std::bad_alloc &) {
        std::fputs("ERROR: Out of memory\n", stderr);
        status = 1;
    }
    job.print.abandon();
    if (fd > 0)
        ::close(fd);

    std::fprintf(stderr, "INFO: Job: ink dots %s\n", fchost::describeInk(job.jobInk).c_str());
    std::fputs(fccups::markerAttributes(job.ledger.counts, job.ledger.capacity).c_str(), stderr);
    if (fccups::cancelled())
        std::fputs("INFO: Job cancelled\n", stderr);
    return status;
}
