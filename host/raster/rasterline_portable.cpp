// Splitting 1-bit chunky lines into planes, portable: eight source bytes
// (sixteen pixels) give two bytes of every plane through eight table
// look-ups, each colour in a 16-bit lane of one word.
#include "rasterline_kernels.h"

#include <algorithm>
#include <array>

namespace fchost::detail {
namespace {

// For one source byte (two pixels), the two bits of every colour c in bits
// 16c + 1 (the first pixel) and 16c (the second) of a word.
using PairTable = std::array<uint64_t, 256>;

PairTable pairTable(unsigned offset, int channels)
{
    PairTable t{};
    for (unsigned b = 0; b < 256; ++b) {
        uint64_t w = 0;
        for (int c = 0; c < channels; ++c) {
            const unsigned bit = offset + unsigned(c);
            const uint64_t first = (b >> (7 - bit)) & 1, second = (b >> (3 - bit)) & 1;
            w |= ((first << 1) | second) << (16 * c);
        }
        t[b] = w;
    }
    return t;
}

const PairTable &pairTableFor(int channels)
{
    static const PairTable cmy = pairTable(1, 3), cmyk = pairTable(0, 4);
    return channels == 3 ? cmy : cmyk;
}

template <int Channels> void split(const ChunkyRun &run, uint32_t from)
{
    // Locals: the byte stores below may alias anything in memory.
    const PairTable &t = pairTableFor(Channels);
    const uint8_t *const s = run.src;
    const uint32_t srcBytes = run.srcBytes, count = run.count;
    const uint32_t bytes = (count + 7) / 8;
    uint8_t *plane[Channels];
    for (int c = 0; c < Channels; ++c)
        plane[c] = run.strip + size_t(c) * run.planeBytes;
    // Two plane bytes a step while eight source bytes remain.
    uint32_t i = from;
    for (; i + 2 <= bytes && 4 * i + 8 <= srcBytes; i += 2) {
        const uint8_t *q = s + 4 * i;
        uint64_t w = 0;
        for (int k = 0; k < 8; ++k)
            w = (w << 2) | t[q[k]];
        for (int c = 0; c < Channels; ++c) {
            plane[c][i] = uint8_t(w >> (16 * c + 8));
            plane[c][i + 1] = uint8_t(w >> (16 * c));
        }
    }
    // The rest a plane byte at a time, reading no byte past the line.
    for (; i < bytes; ++i) {
        uint64_t w = 0;
        for (uint32_t k = 0; k < 4; ++k) {
            const uint32_t at = 4 * i + k;
            w = (w << 2) | (at < srcBytes ? t[s[at]] : 0);
        }
        for (int c = 0; c < Channels; ++c)
            plane[c][i] = uint8_t(w >> (16 * c));
    }
    if (count % 8 && bytes > from)
        for (int c = 0; c < Channels; ++c)
            plane[c][bytes - 1] &= uint8_t(0xFF << (8 - count % 8));
}

} // namespace

void splitChunkyPortable(const ChunkyRun &run, uint32_t from)
{
    if (run.channels == 3)
        split<3>(run, from);
    else
        split<4>(run, from);
}

} // namespace fchost::detail
