// raster_input.h - what the raster fuzz targets share: raster bytes served
// to cupsRasterOpenIO from memory, and which lines of a page they read.
#ifndef FC_FUZZ_RASTER_INPUT_H
#define FC_FUZZ_RASTER_INPUT_H

#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fcfuzz {

struct MemoryInput {
    const uint8_t *data;
    size_t size;
    size_t at = 0;
};

inline ssize_t readMemory(void *ctx, unsigned char *buffer, size_t length)
{
    auto *in = static_cast<MemoryInput *>(ctx);
    const size_t n = std::min(length, in->size - in->at);
    std::memcpy(buffer, in->data + in->at, n);
    in->at += n;
    return ssize_t(n);
}

// Raster lines read per page, at most.  A taller page is printed from fewer
// lines, spread over its height with blank rows between them and the last
// one on the page's last row, so the tallest page the driver accepts costs
// little more than a short one.
constexpr uint32_t kMaxLinesPerPage = 512;
constexpr uint32_t kTallPageLines = 64;
constexpr int kMaxPages = 4;

// Rows from one line read to the next on a page of `rows`: 1 on short pages;
// on taller ones a gap the formatter passes over in one paper advance rather
// than row by row (kLongGapRows or more), enough to reach the last row.  The
// drivers ignore cupsInteger[15]: when set (`chosen`) it picks the spread,
// 1 .. widest, any gap from none to most of the page.
constexpr uint32_t kLongGapRows = 126;

inline uint32_t rowSpread(uint32_t rows, uint32_t chosen, uint32_t widest)
{
    if (chosen != 0)
        return 1 + chosen % widest;
    if (rows <= kMaxLinesPerPage)
        return 1;
    const uint32_t gaps = kTallPageLines - 1;
    return std::max(kLongGapRows, (rows - 1 + gaps - 1) / gaps);
}

} // namespace fcfuzz

#endif
