// Bit planes of a page and their PBM files.
#include "fchost_image.h"
#include "fchost_job.h"
#include "fcoutput.h"

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace fchost {

// Holds the one-bit dots of a page's planes in a single buffer and moves them to and from PBM
// files. A strip is one row of every plane, plane 0 first; copyStrip gathers it and storeStrip
// scatters it back. Rows are padded to whole bytes, so 10 dots take 2 bytes. Writing saves one
// chosen plane per file, and reading gives a set with a single plane.
PlaneSet::PlaneSet(int planeCount, uint32_t rowCount, uint32_t bitWidth)
    : planes(planeCount), rows(rowCount), bitsPerRow(bitWidth), bytesPerRow((bitWidth + 7) / 8),
      bits(size_t(planeCount) * rowCount * bytesPerRow)
{
}

void PlaneSet::copyStrip(uint32_t y, uint8_t *strip) const
{
    for (int p = 0; p < planes; ++p)
        std::memcpy(strip + size_t(p) * bytesPerRow, row(p, y), bytesPerRow);
}

void PlaneSet::storeStrip(uint32_t y, const uint8_t *strip)
{
    for (int p = 0; p < planes; ++p)
        std::memcpy(row(p, y), strip + size_t(p) * bytesPerRow, bytesPerRow);
}

uint64_t PlaneSet::countDots(int plane) const
{
    uint64_t n = 0;
    for (uint32_t y = 0; y < rows; ++y) {
        const uint8_t *r = row(plane, y);
        for (uint32_t i = 0; i < bytesPerRow; ++i)
            n += std::popcount(r[i]);
    }
    return n;
}

std::string planeFileName(int page, int plane)
{
    char name[64];
    std::snprintf(name, sizeof name, "page-%03d-plane-%d.pbm", page, plane);
    return name;
}

void writePlanePbm(const std::string &path, const PlaneSet &set, int plane)
{
    PbmFile file(path, set.bitsPerRow, set.rows);
    for (uint32_t y = 0; y < set.rows; ++y)
        file.writeRow(set.row(plane, y));
    file.commit();
}

PlaneSet readPlanePbm(const std::string &path)
{
    const std::vector<uint8_t> bytes = readFileBytes(path);
    // The size test comes first so that both signature bytes exist when they are compared.
    if (bytes.size() < 2 || bytes[0] != 'P' || (bytes[1] != '1' && bytes[1] != '4'))
        throw Error(path + ": not a PBM file (P1 or P4)");
    const Image img = readImageData(bytes.data(), bytes.size(), path);
    PlaneSet set(1, img.height, img.width);
    // A sample of 0 is ink and becomes a dot in plane 0; other values set nothing.
    for (uint32_t y = 0; y < img.height; ++y)
        for (uint32_t x = 0; x < img.width; ++x)
            if (img.row(y)[x] == 0)
                set.setDot(0, x, y);
    return set;
}

} // namespace fchost
