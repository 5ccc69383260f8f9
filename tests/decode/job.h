// job.h - run planes through the formatter and keep the stream it writes.
#ifndef DECODE_JOB_H
#define DECODE_JOB_H

#include "fcdecode.h"

#include <cstdint>
#include <vector>

namespace testjob {

struct Settings {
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

int depthOf(const Settings &s);

// Random planes: rows of ink with density in 1/256, blank runs where
// blank(row) says so.
Planes randomPlanes(const Settings &s, int rows, uint32_t seed, int density,
                    bool (*blank)(int row));

// The formatter's stream for the given pages.
std::vector<uint8_t> format(const Settings &s, const std::vector<Planes> &pages);

} // namespace testjob

#endif
