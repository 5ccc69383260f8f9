// The printer application's raster intake on arbitrary bytes: each page
// header through the raster format check, the planes and passes the job's
// options choose and the page layout, then its lines through the line
// converter into the print job, as the driver's callbacks do.  A page laid
// out must be taken by the print job, and its stream must parse and feed
// the paper only forward; a bad header must be refused.
#include "fcdecode.h"
#include "raster_input.h"
#include "fchost.h"
#include "fchost_cups.h"
#include "layout.h"

#include <cups/raster.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace fcapp;

namespace {

// Pages printed, shown at exit when FC_FUZZ_STATS is set.
uint64_t pagesPrinted = 0;

// The job's options, from header fields the raster format leaves to the
// application (cupsInteger[13] and [14]); the print quality as IPP numbers
// it (cupsInteger[1]: 3 draft, 5 high, else normal).
PageOptions optionsOf(const cups_page_header2_t &h)
{
    static const Cartridges cartridges[] = {Cartridges::BlackAndColour, Cartridges::ColourOnly,
                                            Cartridges::TwoColour};
    static const ColourMode modes[] = {ColourMode::Auto, ColourMode::Monochrome,
                                       ColourMode::ProcessMonochrome, ColourMode::Colour};
    PageOptions o;
    o.cartridges = cartridges[h.cupsInteger[14] % 3];
    o.mode = modes[h.cupsInteger[13] % 4];
    o.quality = h.cupsInteger[1] == 3   ? PrintQuality::Draft
                : h.cupsInteger[1] == 5 ? PrintQuality::High
                                        : PrintQuality::Normal;
    return o;
}

void checkStream(const std::vector<uint8_t> &stream)
{
    const fcdecode::Parsed parsed = fcdecode::parse(stream);
    if (!parsed.ok()) {
        std::fprintf(stderr, "the page's stream does not parse: %s\n", parsed.error->what());
        std::abort();
    }
    for (const fcdecode::Command &c : parsed.commands)
        if (c.kind == fcdecode::Kind::PaperAdvance && c.advance <= 0) {
            std::fprintf(stderr, "a paper advance of %d rows\n", c.advance);
            std::abort();
        }
}

// One page, as startPage, writeLine and endPage handle it.  False when the
// driver would end the job.
bool printPage(cups_raster_t *raster, const cups_page_header2_t &h, fchost::PrintJob &print)
{
    fchost::RasterFormat format;
    std::string why = fchost::rasterFormatOf(h, format);
    if (!why.empty())
        return false;
    fchost::PagePlan layout;
    try {
        // A page refused here is refused whole, before any byte of it is sent.
        layout = planPage(h, format, optionsOf(h));
    } catch (const fchost::Error &) {
        return false;
    }
    const fchost::JobSettings &settings = layout.job;
    try {
        print.startPage(settings);
        fchost::LineConverter lines(format, settings, layout.firstColumn);
        std::vector<uint8_t> line(format.bytesPerLine);
        const uint32_t spread = fcfuzz::rowSpread(h.cupsHeight, h.cupsInteger[15], 65536),
                       last = h.cupsHeight - 1;
        uint32_t y = 0;
        for (uint32_t k = 0; k < fcfuzz::kMaxLinesPerPage && y <= last; ++k) {
            if (cupsRasterReadPixels(raster, line.data(), format.bytesPerLine) !=
                format.bytesPerLine)
                break;
            if (y >= layout.firstRow && y < layout.firstRow + layout.rows)
                print.outputRow(int32_t(y - layout.firstRow), lines.convert(line.data()));
            y = y == last ? last + 1 : last - y > spread ? y + spread : last;
        }
        print.endPage();
        ++pagesPrinted;
    } catch (const fchost::Error &e) {
        std::fprintf(stderr, "a page laid out is refused by the print job: %s\n", e.what());
        std::abort();
    }
    return true;
}

} // namespace

// libcups allocates (and, under AddressSanitizer, clears) a line buffer of
// the header's bytes per line, up to 4 GiB, before the application sees the
// header; a request that large fails here instead.
extern "C" const char *__asan_default_options()
{
    return "allocator_may_return_null=1:max_allocation_size_mb=256";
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

void printStats()
{
    std::fprintf(stderr, "app raster fuzzer: %llu pages printed\n",
                 static_cast<unsigned long long>(pagesPrinted));
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (std::getenv("FC_FUZZ_STATS") != nullptr)
        std::atexit(printStats);
    makeHalftoneMasks();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fcfuzz::MemoryInput input{data, size};
    cups_raster_t *raster = cupsRasterOpenIO(fcfuzz::readMemory, &input, CUPS_RASTER_READ);
    if (!raster)
        return 0;
    std::vector<uint8_t> stream;
    {
        fchost::PrintJob print([&stream](const uint8_t *bytes, size_t count) {
            stream.insert(stream.end(), bytes, bytes + count);
            return true;
        });
        cups_page_header2_t header;
        for (int page = 0; page < fcfuzz::kMaxPages && cupsRasterReadHeader2(raster, &header);
             ++page)
            if (!printPage(raster, header, print))
                break;
        print.end();
    }
    cupsRasterClose(raster);
    checkStream(stream);
    return 0;
}
