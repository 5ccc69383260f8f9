// rastertofc - CUPS raster filter for the two-cartridge inkjet.
//
//     rastertofc job user title copies options [file]
//
// Reads CUPS raster (standard input or file) and writes the printer's
// command stream on standard output.  PWG and Apple raster made by clients
// come straight here too: their full pages are cut to the imageable area
// and printed in the queue's colour model and quality.  Pages are printed
// whole, one at a time (fcprint.h).  SIGTERM ends the page being printed
// with an eject and exits non-zero.
#include "fcprint.h"

#include <unistd.h>

#include <cstdio>

namespace {

using fccups::FilterJob;
using fccups::PageEnd;
using fccups::PagePlan;

// End of the raster: was it a clean end between pages?
bool cleanEnd(const fccups::RasterInput &input)
{
    return input.eof || fccups::cancelled();
}

int runJob(FilterJob &job, int fd)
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
        try {
            plan = fccups::isDirectRaster(header) ? fccups::planDirectPage(header, job.direct)
                                                  : fccups::planPage(header);
        } catch (const fchost::Error &e) {
            std::fprintf(stderr, "ERROR: Page %d cannot be printed: %s\n", job.pages, e.what());
            status = 1;
            break;
        }
        plan.job.outputProfile = job.colour.outputProfile;
        plan.job.inkLimit = job.colour.inkLimit;
        if (plan.job.media == fchost::Media::Auto)
            plan.job.media = job.colour.media;
        std::fprintf(stderr,
                     "DEBUG: Page %d: %ux%u pixels, %d planes, quality %d, pass class %d, "
                     "left %u, top %u\n",
                     job.pages, plan.format.width - plan.firstPixel, plan.rows, plan.job.planes,
                     plan.job.quality, plan.job.passClass, unsigned(plan.job.left),
                     unsigned(plan.job.top));
        const PageEnd end = fccups::printPage(
            job,
            [raster](uint8_t *line, size_t bytes) {
                return cupsRasterReadPixels(raster, line, unsigned(bytes)) == bytes;
            },
            plan);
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
    fccups::FilterCommand command;
    if (!command.start(argc, argv))
        return 1;
    return fccups::runFilter([&command] {
        const int fd = command.openInput("print file");
        FilterJob job;
        fccups::setUpJob(job, command, FC_PROFILE_DIR);
        return fccups::runFilterJob(job, [&job, fd] { return runJob(job, fd); });
    });
}
