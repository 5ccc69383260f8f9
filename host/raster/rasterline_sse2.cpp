// Splitting 1-bit chunky lines into planes with SSE2: sixteen source bytes
// (32 pixels) at a time.  Each 32-bit lane is byte-swapped so that, after
// the high and low nibbles are interleaved, every group of eight bytes holds
// eight pixels last to first; a byte mask of bit 7 then is a plane byte,
// first pixel in its top bit, and each shift by one brings the next colour
// to bit 7.
#include "rasterline_kernels.h"

#ifdef __SSE2__
#include <emmintrin.h>

#include <algorithm>

namespace fchost::detail {

uint32_t splitChunkySse2(const ChunkyRun &run)
{
    // Locals: the byte stores below may alias anything in memory.
    const uint8_t *const src = run.src;
    const int channels = run.channels;
    const ChunkyPlanes planes(run);
    const uint32_t groups = std::min(run.count / 32, run.srcBytes / 16);
    const bool cmy = channels == 3; // 0CMY: colour 0 one bit down
    const __m128i high = _mm_set1_epi8(char(0xF0));
    for (uint32_t g = 0; g < groups; ++g) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 16 * g));
        // Byte-swap every 32-bit lane.
        v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
        v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
        const __m128i first = _mm_and_si128(v, high);                     // even pixels
        const __m128i second = _mm_and_si128(_mm_slli_epi16(v, 4), high); // odd pixels
        __m128i lo = _mm_unpacklo_epi8(second, first), hi = _mm_unpackhi_epi8(second, first);
        if (cmy) {
            lo = _mm_slli_epi16(lo, 1);
            hi = _mm_slli_epi16(hi, 1);
        }
        uint32_t masks[4];
        for (int c = 0; c < 4; ++c) {
            masks[c] = uint32_t(_mm_movemask_epi8(lo)) | uint32_t(_mm_movemask_epi8(hi)) << 16;
            lo = _mm_slli_epi16(lo, 1);
            hi = _mm_slli_epi16(hi, 1);
        }
        // Plane byte 4g + k is byte k of the mask, first pixels first.
        for (int c = 0; c < channels; ++c) {
            uint8_t *out = planes.row[c] + 4 * size_t(g);
            out[0] = uint8_t(masks[c]);
            out[1] = uint8_t(masks[c] >> 8);
            out[2] = uint8_t(masks[c] >> 16);
            out[3] = uint8_t(masks[c] >> 24);
        }
    }
    return groups * 4;
}

} // namespace fchost::detail

#else

namespace fchost::detail {

uint32_t splitChunkySse2(const ChunkyRun &)
{
    return 0;
}

} // namespace fchost::detail

#endif
