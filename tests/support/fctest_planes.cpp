// Pages of bit planes and their stream through the library.
#include "fctest_planes.h"

#include "fctest_stream.h"

#include <random>

namespace fctest {

int depthOf(const JobSpec &s)
{
    // Bits per pixel in a plane row, so 128 pixels at quality 4 make 256 bits.
    return s.quality == 4 ? 2 : 1;
}

// A density of 64 inks about a quarter of the bits, 0 none and 256 all. Blank rows draw no random
// numbers, so changing blank also changes the rows after them. A null blank leaves no row out.
Planes randomPlanes(const JobSpec &s, int rows, uint32_t seed, int density, bool (*blank)(int))
{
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

bool packRow(const Planes &planes, int row, std::vector<uint8_t> &strip)
{
    const int bits = planes[0].width;
    // The width must be a multiple of 8, or the last bits of a plane would land in the next one.
    // All planes are taken to be as wide as plane 0.
    const size_t bytesPerRow = static_cast<size_t>(bits) / 8;
    strip.assign(bytesPerRow * planes.size(), 0);
    bool ink = false;
    for (size_t p = 0; p < planes.size(); ++p)
        for (int x = 0; x < bits; ++x)
            if (planes[p].at(x, row)) {
                // With 128-bit rows, bit 10 of plane 1 goes to byte 16 + 1 = 17 under mask 0x80 >>
                // 2 = 0x20.
                strip[p * bytesPerRow + static_cast<size_t>(x) / 8] |=
                    static_cast<uint8_t>(0x80 >> (x % 8));
                ink = true;
            }
    return ink;
}

std::vector<uint8_t> formatPlanes(const JobSpec &s, const std::vector<Planes> &pages)
{
    sent().clear();
    FCJob job = makeJob(static_cast<uint8_t>(s.planes), static_cast<uint16_t>(s.pixels),
                        static_cast<uint8_t>(s.quality), static_cast<uint8_t>(s.passClass));
    job.topOffset = static_cast<uint16_t>(s.top);
    job.leftOffset = static_cast<uint16_t>(s.left);
    job.feedFlag = static_cast<uint8_t>(s.feed);
    // A refused start is still paired with FCEndDoc, as is a refused page below, where the
    // commands of earlier pages are dropped too.
    if (FCStartDoc(&job) != 1) {
        FCEndDoc(&job);
        return {};
    }
    std::vector<uint8_t> strip;
    for (const Planes &planes : pages) {
        if (FCStartPage(&job) != 1) {
            FCEndDoc(&job);
            return {};
        }
        // y advances over blank rows as well, so each strip carries its true row number and the
        // gaps stay in place.
        for (int y = 0; y < planes[0].height; ++y)
            if (packRow(planes, y, strip))
                FCOutputStrip(&job, strip.data(), y, 0, planes[0].width / 8);
        FCEndPage(&job);
    }
    FCEndDoc(&job);
    return sentStream();
}

} // namespace fctest
