/*
 * Feeds in-memory bitmaps to the formatter library and returns the byte stream it writes. Planes
 * come from randomPlanes or the caller; format copies the settings into an FCJob, then packs and
 * sends each page row by row between the start and end calls. The library hands its bytes to a
 * callback that appends them to the vector behind a file-level pointer, so two format calls must
 * not overlap.
 */
#include "job.h"

#include "fc.h"

#include <random>

namespace testjob {
namespace {
std::vector<uint8_t> *sink = nullptr;

int32_t FC_CALLBACK collect(uint32_t, const uint8_t *bytes, uint32_t count)
{
    sink->insert(sink->end(), bytes, bytes + count);
    return static_cast<int32_t>(count);
}

// The strip of one row: every plane's row, plane 0 first, packed MSB first.
bool packRow(const Planes &planes, int row, std::vector<uint8_t> &strip)
{
    // Planes must not be empty, and the width must be a multiple of 8 or the last columns have no
    // byte. Column 10 lands in byte 1 as 0x80 >> 2 = 0x20.
    const int bits = planes[0].width;
    const size_t bytesPerRow = static_cast<size_t>(bits) / 8;
    strip.assign(bytesPerRow * planes.size(), 0);
    bool ink = false;
    for (size_t p = 0; p < planes.size(); ++p)
        for (int x = 0; x < bits; ++x)
            if (planes[p].at(x, row)) {
                strip[p * bytesPerRow + static_cast<size_t>(x) / 8] |=
                    static_cast<uint8_t>(0x80 >> (x % 8));
                ink = true;
            }
    return ink;
}
} // namespace

int depthOf(const Settings &s)
{
    return s.quality == 4 ? 2 : 1;
}

Planes randomPlanes(const Settings &s, int rows, uint32_t seed, int density, bool (*blank)(int))
{
    // A fixed seed gives the same planes on each run.
    std::mt19937 rng(seed);
    Planes planes(static_cast<size_t>(s.planes));
    for (auto &p : planes) {
        p.width = s.pixels * depthOf(s);
        p.height = rows;
        p.bits.assign(static_cast<size_t>(p.width) * rows, 0);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < p.width && !(blank && blank(y)); ++x)
                p.bits[static_cast<size_t>(y) * p.width + x] = (rng() & 255) < unsigned(density);
    }
    return planes;
}

std::vector<uint8_t> format(const Settings &s, const std::vector<Planes> &pages)
{
    std::vector<uint8_t> out;
    sink = &out;
    FCJob job{};
    job.writeProc = collect;
    job.planeCount = static_cast<uint8_t>(s.planes);
    job.qualityLevel = static_cast<uint8_t>(s.quality);
    job.passClass = static_cast<uint8_t>(s.passClass);
    job.pixelWidth = static_cast<uint16_t>(s.pixels);
    job.topOffset = static_cast<uint16_t>(s.top);
    job.leftOffset = static_cast<uint16_t>(s.left);
    job.feedFlag = static_cast<uint8_t>(s.feed);
    if (FCStartDoc(&job) != 1)
        return {};
    std::vector<uint8_t> strip;
    for (const Planes &planes : pages) {
        FCStartPage(&job);
        // Rows without ink are not sent; y tells the library where the next strip belongs.
        for (int y = 0; y < planes[0].height; ++y)
            if (packRow(planes, y, strip))
                FCOutputStrip(&job, strip.data(), y, 0, planes[0].width / 8);
        FCEndPage(&job);
    }
    FCEndDoc(&job);
    sink = nullptr;
    return out;
}

} // namespace testjob
