// The CUPS raster filter's reading on arbitrary bytes: raster pages through
// the driver's page setup and row conversion into the formatter, whose
// stream must always parse and feed the paper only forward.  A bad header
// must be refused by the page setup (never crash or overread), and a page it
// accepts, however tall, must be one the formatter takes.
#include "fccups.h"
#include "fcdecode.h"
#include "raster_input.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Every paper advance must be a forward feed as the printer reads it.
void checkStream(const std::vector<uint8_t> &stream, const fccups::PagePlan &plan)
{
    const fcdecode::Parsed parsed = fcdecode::parse(stream);
    if (!parsed.ok()) {
        std::fprintf(stderr, "the page's stream does not parse: %s\n", parsed.error->what());
        std::abort();
    }
    for (size_t i = 0; i < parsed.commands.size(); ++i) {
        const fcdecode::Command &c = parsed.commands[i];
        if (c.kind == fcdecode::Kind::PaperAdvance && c.advance <= 0) {
            std::fprintf(stderr,
                         "command %zu feeds %d rows on a page of %u rows from top offset %u\n", i,
                         c.advance, plan.rows, unsigned{plan.job.top});
            std::abort();
        }
    }
}

void printPage(cups_raster_t *raster, const fccups::PagePlan &plan, uint32_t spread)
{
    std::vector<uint8_t> stream;
    {
        fchost::Formatter formatter(plan.job, [&stream](const uint8_t *bytes, size_t count) {
            stream.insert(stream.end(), bytes, bytes + count);
            return true;
        });
        formatter.startDoc();
        formatter.startPage(plan.job);
        fchost::LineConverter converter(plan.format, plan.job);
        std::vector<uint8_t> line(plan.format.bytesPerLine);
        const uint32_t last = plan.rows - 1;
        uint32_t y = 0;
        for (uint32_t k = 0; k < fcfuzz::kMaxLinesPerPage && y <= last; ++k) {
            if (cupsRasterReadPixels(raster, line.data(), plan.format.bytesPerLine) !=
                plan.format.bytesPerLine)
                break;
            formatter.outputRow(int32_t(y), converter.convert(line.data()));
            y = y == last ? last + 1 : last - y > spread ? y + spread : last;
        }
        formatter.endPage();
        formatter.endDoc();
    }
    checkStream(stream, plan);
}

// The halftoner's threshold masks are made once per process, which takes
// seconds under the sanitizers: made here, before any input is timed.
void makeHalftoneMasks()
{
    fchost::JobSettings job;
    job.planes = 1;
    job.width = 16;
    const fchost::PageHalftoner halftoner(job);
}

} // namespace

// libcups allocates (and, under AddressSanitizer, clears) a line buffer of
// the header's bytes per line, up to 4 GiB, before the driver sees the
// header.  A request that large fails here instead, as it may on a printer
// host, and libcups refuses the page; every allocation the driver and the
// formatter make for an accepted page is far below the bound.
extern "C" const char *__asan_default_options()
{
    return "allocator_may_return_null=1:max_allocation_size_mb=256";
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    makeHalftoneMasks();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fcfuzz::MemoryInput input{data, size};
    cups_raster_t *raster = cupsRasterOpenIO(fcfuzz::readMemory, &input, CUPS_RASTER_READ);
    if (!raster)
        return 0;
    cups_page_header2_t header;
    for (int page = 0; page < fcfuzz::kMaxPages && cupsRasterReadHeader2(raster, &header); ++page) {
        fccups::PagePlan plan;
        try {
            plan = fccups::planPage(header);
        } catch (const fchost::Error &) {
            break; // refused, as the filter does
        }
        try {
            printPage(raster, plan, fcfuzz::rowSpread(plan.rows, header.cupsInteger[15], 32768));
        } catch (const fchost::Error &e) {
            std::fprintf(stderr, "accepted page refused by the formatter: %s\n", e.what());
            std::abort();
        }
    }
    cupsRasterClose(raster);
    return 0;
}
