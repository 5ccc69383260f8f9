// pages.h - generated raster pages for the benchmarks.
#ifndef FC_BENCH_PAGES_H
#define FC_BENCH_PAGES_H

#include <cstdint>
#include <string>
#include <vector>

enum class Ink {
    random5,  // independent dots, about 5 %
    random50, // independent dots, 50 %
    solid,    // every dot
    text,     // lines of glyphs inside page margins, about 5 %
    blocks,   // a coarse checkerboard of solid blocks, 50 %
};

const char *inkName(Ink ink);

struct PageSpec {
    uint8_t planes;  // 1, 3, 4 or 6
    uint8_t quality; // 2: data mode 2, 4: data mode 3
    uint16_t width;  // pixels
    int32_t rows;
    Ink ink;

    int bytesPerRow() const { return (quality == 4 ? 2 : 1) * width / 8; }
    size_t stripBytes() const { return static_cast<size_t>(planes) * bytesPerRow(); }
    size_t rasterBytes() const { return stripBytes() * static_cast<size_t>(rows); }
    bool operator==(const PageSpec &) const = default;
};

// One page: rows of planes side by side, as FCOutputStrip takes them.
struct Page {
    PageSpec spec;
    std::vector<uint8_t> raster;
    double inkShare; // set bits over all bits

    uint8_t *strip(int32_t row)
    {
        return raster.data() + spec.stripBytes() * static_cast<size_t>(row);
    }
};

Page makePage(const PageSpec &spec);

#endif // FC_BENCH_PAGES_H
