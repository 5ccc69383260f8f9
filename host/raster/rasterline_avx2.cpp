// Splitting 1-bit chunky lines into planes with AVX2: the SSE2 kernel's
// steps on 32 source bytes (64 pixels) at a time, the source's quarters
// reordered first so that each byte mask is 32 pixels in order.  Built with the target attribute;
// the line converter calls it only where the processor has AVX2.
#include "rasterline_kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <algorithm>
#include <cstring>

namespace fchost::detail {

[[gnu::target("avx2")]] uint32_t splitChunkyAvx2(const ChunkyRun &run)
{
    const uint8_t *const src = run.src;
    const int channels = run.channels;
    const ChunkyPlanes planes(run);
    const uint32_t groups = std::min(run.count / 64, run.srcBytes / 32);
    const bool cmy = channels == 3; // 0CMY: colour 0 one bit down
    const __m256i high = _mm256_set1_epi8(char(0xF0));
    for (uint32_t g = 0; g < groups; ++g) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + 32 * g));
        // Quarters 0 2 1 3, so that each half's interleaving below takes
        // the source bytes in order: the first 32 pixels, then the next.
        v = _mm256_permute4x64_epi64(v, 0xD8);
        // Byte-swap every 32-bit lane.
        v = _mm256_or_si256(_mm256_slli_epi16(v, 8), _mm256_srli_epi16(v, 8));
        v = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(v, 0xB1), 0xB1);
        const __m256i first = _mm256_and_si256(v, high);
        const __m256i second = _mm256_and_si256(_mm256_slli_epi16(v, 4), high);
        __m256i lo = _mm256_unpacklo_epi8(second, first), hi = _mm256_unpackhi_epi8(second, first);
        if (cmy) {
            lo = _mm256_slli_epi16(lo, 1);
            hi = _mm256_slli_epi16(hi, 1);
        }
        const __m128i shift[4] = {_mm_cvtsi32_si128(0), _mm_cvtsi32_si128(1), _mm_cvtsi32_si128(2),
                                  _mm_cvtsi32_si128(3)};
        for (int c = 0; c < channels; ++c) {
            // Plane bytes in memory order on this little-endian processor.
            const uint64_t bits =
                uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_sll_epi16(lo, shift[c])))) |
                uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_sll_epi16(hi, shift[c])))) << 32;
            std::memcpy(planes.row[c] + 8 * size_t(g), &bits, sizeof bits);
        }
    }
    return groups * 8;
}

} // namespace fchost::detail

#else

namespace fchost::detail {

uint32_t splitChunkyAvx2(const ChunkyRun &)
{
    return 0;
}

} // namespace fchost::detail

#endif
