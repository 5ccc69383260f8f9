// Test support for pages of bit planes: random planes, their strips, and
// their stream through the library's C interface.
#ifndef FC_TEST_PLANES_H
#define FC_TEST_PLANES_H

#include "fcdecode.h"

#include <cstdint>
#include <vector>

namespace fctest {

// A job as the library's job record has it.
struct JobSpec {
    int planes = 4;
    int quality = 2;   // qualityLevel; 4 selects data mode 3
    int passClass = 0; // with quality 2: 0 one pass, 1 two, 2 four
    int pixels = 128;  // pixelWidth
    int top = 0;
    int left = 0;
    int feed = 0; // feedFlag
};

// One plane at strip resolution: bitsPerRow = pixels * depth.
using Planes = std::vector<fcdecode::Bitmap>;

int depthOf(const JobSpec &s);

// Random planes: rows of ink with density in 1/256, blank runs where
// blank(row) says so.
Planes randomPlanes(const JobSpec &s, int rows, uint32_t seed, int density, bool (*blank)(int row));

// The strip of one row: every plane's row, plane 0 first, packed MSB first.
// Returns whether the row holds ink.
bool packRow(const Planes &planes, int row, std::vector<uint8_t> &strip);

// The formatter's stream for the given pages, rows without ink left out
// (empty when the library refuses the job).  Written through recordCommand,
// whose record it clears.
std::vector<uint8_t> formatPlanes(const JobSpec &s, const std::vector<Planes> &pages);

} // namespace fctest

#endif // FC_TEST_PLANES_H
