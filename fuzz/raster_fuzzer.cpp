// The CUPS raster filter's reading on arbitrary bytes: raster pages through
// the driver's page setup and row conversion into the formatter, whose
// stream must always parse.  A bad header must be refused by the page setup
// (never crash or overread), and a page it accepts must be one the formatter
// takes.
#include "fccups.h"
#include "fcdecode.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Raster bytes served to cupsRasterOpenIO from memory.
struct MemoryInput {
    const uint8_t *data;
    size_t size;
    size_t at = 0;
};

ssize_t readMemory(void *ctx, unsigned char *buffer, size_t length)
{
    auto *in = static_cast<MemoryInput *>(ctx);
    const size_t n = std::min(length, in->size - in->at);
    std::memcpy(buffer, in->data + in->at, n);
    in->at += n;
    return ssize_t(n);
}

// Enough to reach every branch of a page; compressed raster can repeat a
// line for a whole tall page, which would only slow the fuzzer down.
constexpr uint32_t kMaxRowsPerPage = 512;
constexpr int kMaxPages = 4;

void printPage(cups_raster_t *raster, const fccups::PagePlan &plan)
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
        const uint32_t rows = std::min(plan.rows, kMaxRowsPerPage);
        for (uint32_t y = 0; y < rows; ++y) {
            if (cupsRasterReadPixels(raster, line.data(), plan.format.bytesPerLine) !=
                plan.format.bytesPerLine)
                break;
            formatter.outputRow(int32_t(y), converter.convert(line.data()));
        }
        formatter.endPage();
        formatter.endDoc();
    }
    if (!fcdecode::parse(stream).ok())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    MemoryInput input{data, size};
    cups_raster_t *raster = cupsRasterOpenIO(readMemory, &input, CUPS_RASTER_READ);
    if (!raster)
        return 0;
    cups_page_header2_t header;
    for (int page = 0; page < kMaxPages && cupsRasterReadHeader2(raster, &header); ++page) {
        fccups::PagePlan plan;
        if (!fccups::planPage(header, plan).empty())
            break;
        try {
            printPage(raster, plan);
        } catch (const fchost::Error &e) {
            std::fprintf(stderr, "accepted page refused by the formatter: %s\n", e.what());
            std::abort();
        }
    }
    cupsRasterClose(raster);
    return 0;
}
