// The job and page loop both raster-printing filters share.
#include "fcprint.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace fccups {
namespace {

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
bool sendPage(FilterJob &job)
{
    job.print.endPage();
    const bool sent = writeOutput(job.pageBytes.data(), job.pageBytes.size());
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

PageEnd truncatedPage(FilterJob &job, uint32_t y, uint32_t rows)
{
    // Nothing of this page has been sent: drop it whole.
    job.pageBytes.clear();
    job.print.abandon();
    std::fprintf(stderr,
                 "ERROR: Page %d is truncated: the raster data ends after %u of %u "
                 "rows; the page was not printed\n",
                 job.pages, y, rows);
    return PageEnd::Failed;
}

} // namespace

void setUpJob(FilterJob &job, const FilterCommand &command, const char *profileDir)
{
    const int numOptions = command.numOptions();
    cups_option_t *options = command.options();
    job.ledger.open(std::getenv("CUPS_CACHEDIR"), std::getenv("PRINTER"));
    job.ledger.capacity = capacityFromOptions(numOptions, options, std::getenv("PPD"));
    job.direct = directChoices(numOptions, options, std::getenv("PPD"));
    const char *dir = std::getenv("FC_PROFILE_DIR");
    job.colour = colourFromOptions(numOptions, options, dir && *dir ? dir : profileDir);
}

PageEnd printPage(FilterJob &job, const RowSource &rows, const PagePlan &plan)
{
    job.pageBytes.clear();
    // Room for about a page of dots at once: the page is kept whole until
    // it is sent, and growing it step by step copies it again and again.
    job.pageBytes.reserve(std::min<size_t>(
        size_t(plan.job.planes) * (plan.stripBits / 8) * plan.rows, size_t{64} << 20));
    job.print.startPage(plan.job);
    fchost::LineConverter converter(plan.format, plan.job, plan.firstPixel);
    // Rows above the printed area (a client's full page) are read past.
    for (uint32_t y = 0; y < plan.firstRow && !cancelled(); ++y)
        if (!rows() && !cancelled())
            return truncatedPage(job, y, plan.rasterRows);
    int progress = -10;
    for (uint32_t y = 0; y < plan.rows; ++y) {
        if (cancelled())
            break;
        const uint8_t *line = rows();
        if (!line) {
            if (cancelled())
                break;
            return truncatedPage(job, plan.firstRow + y, plan.rasterRows);
        }
        job.print.outputRow(int32_t(y), converter.convert(line));
        reportProgress(y + 1, plan.rows, progress);
    }
    // And the rows below it, to the next page.
    for (uint32_t y = plan.firstRow + plan.rows; y < plan.rasterRows && !cancelled(); ++y)
        if (!rows() && !cancelled())
            return truncatedPage(job, y, plan.rasterRows);
    if (cancelled()) {
        std::fprintf(stderr, "INFO: Job cancelled; ejecting page %d\n", job.pages);
        sendPage(job);
        return PageEnd::Cancelled;
    }
    if (!sendPage(job))
        return PageEnd::Failed;
    std::fprintf(stderr, "PAGE: %d 1\n", job.pages);
    return PageEnd::Done;
}

PageEnd printPage(FilterJob &job, const LineSource &read, const PagePlan &plan)
{
    std::vector<uint8_t> line(plan.format.bytesPerLine);
    const RowSource rows = [&]() -> const uint8_t * {
        return read(line.data(), line.size()) ? line.data() : nullptr;
    };
    return printPage(job, rows, plan);
}

int runFilterJob(FilterJob &job, const std::function<int()> &body)
{
    int status;
    try {
        status = body();
        job.print.end();
    } catch (const fchost::Error &e) {
        std::fprintf(stderr, "ERROR: %s\n", e.what());
        status = 1;
    } catch (const std::bad_alloc &) {
        std::fputs("ERROR: Out of memory\n", stderr);
        status = 1;
    }
    job.print.abandon();
    std::fprintf(stderr, "INFO: Job: ink dots %s\n", fchost::describeInk(job.jobInk).c_str());
    std::fputs(markerAttributes(job.ledger.counts, job.ledger.capacity).c_str(), stderr);
    if (cancelled())
        std::fputs("INFO: Job cancelled\n", stderr);
    return status;
}

} // namespace fccups
