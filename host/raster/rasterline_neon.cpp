// Splitting 1-bit chunky lines into planes with NEON (AArch64): sixteen
// source bytes (32 pixels) at a time.  The nibbles are interleaved into one
// byte a pixel, in order; each colour's bit then becomes the pixel's weight
// in its plane byte (128 for the first of eight pixels, down to 1), and
// three rounds of pairwise adds over the eight vectors of the four colours
// sum every eight pixels into their plane byte: four bytes of each colour,
// colour after colour, in one vector.
#include "rasterline_kernels.h"

#if defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>

#include <algorithm>
#include <cstring>

namespace fchost::detail {
namespace {

template <int Channels> uint32_t split(const ChunkyRun &run)
{
    // Locals: the byte stores below may alias anything in memory.
    const uint8_t *const src = run.src;
    const ChunkyPlanes planes(run);
    const uint32_t groups = std::min(run.count / 32, run.srcBytes / 16);
    // The bit of colour c in a pixel's nibble: 0CMY or CMYK, first colour
    // highest.
    constexpr int top = Channels == 3 ? 2 : 3;
    uint8x16_t bit[Channels];
    for (int c = 0; c < Channels; ++c)
        bit[c] = vdupq_n_u8(uint8_t(1u << (top - c)));
    static const uint8_t kWeights[16] = {128, 64, 32, 16, 8, 4, 2, 1, 128, 64, 32, 16, 8, 4, 2, 1};
    const uint8x16_t weight = vld1q_u8(kWeights);
    const uint8x16_t low = vdupq_n_u8(0x0F);
    for (uint32_t g = 0; g < groups; ++g) {
        const uint8x16_t v = vld1q_u8(src + 16 * size_t(g));
        const uint8x16_t first = vshrq_n_u8(v, 4), second = vandq_u8(v, low);
        const uint8x16_t a = vzip1q_u8(first, second); // pixels 0-15
        const uint8x16_t b = vzip2q_u8(first, second); // pixels 16-31
        uint8x16_t p[4];
        for (int c = 0; c < Channels; ++c)
            p[c] = vpaddq_u8(vandq_u8(vtstq_u8(a, bit[c]), weight),
                             vandq_u8(vtstq_u8(b, bit[c]), weight));
        if (Channels == 3)
            p[3] = p[0];
        const uint32x4_t bytes =
            vreinterpretq_u32_u8(vpaddq_u8(vpaddq_u8(p[0], p[1]), vpaddq_u8(p[2], p[3])));
        // Lane c holds colour c's four plane bytes, first pixels first.
        const size_t at = 4 * size_t(g);
        uint32_t word = vgetq_lane_u32(bytes, 0);
        std::memcpy(planes.row[0] + at, &word, sizeof word);
        word = vgetq_lane_u32(bytes, 1);
        std::memcpy(planes.row[1] + at, &word, sizeof word);
        word = vgetq_lane_u32(bytes, 2);
        std::memcpy(planes.row[2] + at, &word, sizeof word);
        if (Channels == 4) {
            word = vgetq_lane_u32(bytes, 3);
            std::memcpy(planes.row[3] + at, &word, sizeof word);
        }
    }
    return groups * 4;
}

} // namespace

uint32_t splitChunkyNeon(const ChunkyRun &run)
{
    return run.channels == 3 ? split<3>(run) : split<4>(run);
}

} // namespace fchost::detail

#else

namespace fchost::detail {

uint32_t splitChunkyNeon(const ChunkyRun &)
{
    return 0;
}

} // namespace fchost::detail

#endif
