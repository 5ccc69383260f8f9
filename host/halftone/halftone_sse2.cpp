// The halftoner's SSE2 kernels.  Ordered dither and the diffusion limits
// work on 16 bits of a plane row at once.  Error diffusion is a chain from
// bit to bit along each half of a row; the planes and the halves are
// independent, so they sit side by side in the eight 16-bit lanes of one
// register and go through the chain together (halftone_sse2.h).
#include "halftone_sse2.h"

#ifdef FCHOST_HALFTONE_X86

namespace fchost::halftone::sse2 {

void widen(const uint8_t *in, uint32_t count, uint8_t *out)
{
    uint32_t x = 0;
    for (; x + 16 <= count; x += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + x));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * x), _mm_unpacklo_epi8(v, v));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * x + 16), _mm_unpackhi_epi8(v, v));
    }
    for (; x < count; ++x)
        out[2 * x] = out[2 * x + 1] = in[x];
}

void diffuse(const Row &row, const uint8_t *const *limit, bool forward, int16_t *err,
             uint8_t *strip, uint32_t bytesPerRow)
{
    lanes::diffuseRow(row, limit, forward, err, strip, bytesPerRow);
}

namespace {

template <int P> void orderRow(const Row &row, uint8_t *strip, uint32_t bytesPerRow)
{
    for (uint32_t x = 0; x < row.bits; x += 16) {
        __m128i dots[kMaxPlanes];
        forEachRotated16<P, false>(row, x,
                                   [&](int p, __m128i v, __m128i r) { dots[p] = orderDots(v, r); });
        for (int p = 0; p < P; ++p) {
            const unsigned mask = unsigned(_mm_movemask_epi8(dots[p]));
            uint8_t *out = strip + size_t(p) * bytesPerRow + x / 8;
            out[0] = kReversed[mask & 0xff];
            out[1] = kReversed[mask >> 8];
        }
    }
}

void orderSse2(const Row &row, uint8_t *strip, uint32_t bytesPerRow)
{
    withPlanes(row.planes, [&]<int P>() { orderRow<P>(row, strip, bytesPerRow); });
}

template <int P> void limitsRow(const Row &row, uint8_t *const *limit)
{
    for (uint32_t x = 0; x < row.bits; x += 16)
        forEachRotated16<P, true>(row, x, [&](int p, __m128i v, __m128i r) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(limit[p] + x), planeLimits<P>(p, v, r));
        });
}

void limitsSse2(const Row &row, uint8_t *const *limit)
{
    withPlanes(row.planes, [&]<int P>() { limitsRow<P>(row, limit); });
}

} // namespace
} // namespace fchost::halftone::sse2

namespace fchost::halftone {
const Kernels kSse2Kernels = {sse2::orderSse2, sse2::limitsSse2, sse2::widen, sse2::diffuse};
}

#endif
