// The halftoner's AVX2 kernels: ordered dither and the diffusion limits on
// 32 bits of a plane row at once (a row's last 16 bits, and the error
// diffusion itself, as in the SSE2 kernels).  Built with the target
// attribute, so only this file's functions use AVX2 and the dispatcher
// calls them only where the processor has it.
#include "halftone_sse2.h"

#ifdef FCHOST_HALFTONE_X86

#include <immintrin.h>

#define FCHOST_AVX2 [[gnu::target("avx2")]]

namespace fchost::halftone::avx2 {
namespace {

FCHOST_AVX2 inline __m256i orderDots(__m256i v, __m256i r)
{
    const __m256i full = _mm256_set1_epi8(-1);
    const __m256i notBelow = _mm256_cmpeq_epi8(_mm256_subs_epu8(v, r), _mm256_setzero_si256());
    return _mm256_or_si256(_mm256_andnot_si256(notBelow, full), _mm256_cmpeq_epi8(v, full));
}

// m times S as shifts and adds (S a small constant).
template <int S> FCHOST_AVX2 inline __m256i timesSmall(__m256i m)
{
    __m256i sum = _mm256_setzero_si256();
    for (int b = 0; b < 8; ++b)
        if ((S >> b) & 1)
            sum = _mm256_add_epi16(sum, _mm256_slli_epi16(m, b));
    return sum;
}

template <Amplitude A> FCHOST_AVX2 inline __m256i diffusionLimits16(__m256i v, __m256i r)
{
    const __m256i m = _mm256_min_epi16(v, _mm256_sub_epi16(_mm256_set1_epi16(255), v));
    __m256i ramp = _mm256_sub_epi16(_mm256_set1_epi16(A.rampStart + (1 << A.rampShift)), m);
    ramp = _mm256_min_epi16(_mm256_max_epi16(ramp, _mm256_setzero_si256()),
                            _mm256_set1_epi16(1 << A.rampShift));
    const __m256i light = _mm256_and_si256(_mm256_slli_epi16(ramp, 8 - A.rampShift),
                                           _mm256_cmpgt_epi16(_mm256_set1_epi16(128), v));
    const __m256i floor =
        _mm256_add_epi16(_mm256_set1_epi16(A.base), _mm256_srli_epi16(timesSmall<A.slope>(m), 4));
    const __m256i a = _mm256_max_epi16(light, floor);
    const __m256i centred = _mm256_slli_epi16(_mm256_sub_epi16(r, _mm256_set1_epi16(128)), 8);
    return _mm256_add_epi16(_mm256_set1_epi16(128), _mm256_mulhi_epi16(centred, a));
}

// Unpacking and packing stay within each 128-bit half, so the bytes come
// back in their own order.
template <Amplitude A> FCHOST_AVX2 inline __m256i diffusionLimits(__m256i v, __m256i r)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i lo =
        diffusionLimits16<A>(_mm256_unpacklo_epi8(v, zero), _mm256_unpacklo_epi8(r, zero));
    const __m256i hi =
        diffusionLimits16<A>(_mm256_unpackhi_epi8(v, zero), _mm256_unpackhi_epi8(r, zero));
    return _mm256_packus_epi16(lo, hi);
}

// The diffusion limits of plane p of a P-plane row.
template <int P> FCHOST_AVX2 inline __m256i planeLimits(int p, __m256i v, __m256i r)
{
    return chainOf(P, p) == 0 ? diffusionLimits<amplitudeOf(P, 0)>(v, r)
                              : diffusionLimits<amplitudeOf(P, 1)>(v, r);
}

// All ones in the bytes from bit x where the first chain stays unturned
// (see Layout::stackDark): its inks all 128 or more.
template <int P> FCHOST_AVX2 inline __m256i stacksDark32(const Row &row, uint32_t x)
{
    constexpr Layout layout = layoutOf(P);
    if constexpr (!layout.stackDark)
        return _mm256_setzero_si256();
    __m256i top = _mm256_set1_epi8(-1);
    for (int k = 0; k < layout.chainPlanes; ++k)
        top = _mm256_and_si256(top, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(
                                        row.value[layout.lanePlane[k]] + x)));
    return _mm256_cmpgt_epi8(_mm256_setzero_si256(), top);
}

// Dots (Order) or diffusion limits of 32 bits from bit x of every plane of
// a P-plane row, the chain's rotation as in the portable kernels.
template <int P, bool Order>
FCHOST_AVX2 inline void rotated32(const Row &row, uint32_t x, __m256i *out)
{
    constexpr Layout layout = layoutOf(P);
    __m256i mask =
        _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row.maskRow[0] + x % kMaskSide));
    const __m256i unturned = Order ? _mm256_setzero_si256() : stacksDark32<P>(row, x);
    __m256i used = _mm256_setzero_si256();
    for (int k = 0; k < P; ++k) {
        const int p = layout.lanePlane[k];
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row.value[p] + x));
        if (k == layout.chainPlanes) {
            mask = _mm256_loadu_si256(
                reinterpret_cast<const __m256i *>(row.maskRow[1] + x % kMaskSide));
            used = _mm256_setzero_si256();
        }
        const __m256i turn = k < layout.chainPlanes ? _mm256_andnot_si256(unturned, used) : used;
        const __m256i r = _mm256_sub_epi8(mask, turn);
        used = _mm256_add_epi8(used, v);
        out[p] = Order ? orderDots(v, r) : planeLimits<P>(p, v, r);
    }
}

template <int P> FCHOST_AVX2 void orderRow(const Row &row, uint8_t *strip, uint32_t bytesPerRow)
{
    uint32_t x = 0;
    for (; x + 32 <= row.bits; x += 32) {
        __m256i dots[kMaxPlanes];
        rotated32<P, true>(row, x, dots);
        for (int p = 0; p < P; ++p) {
            const uint32_t mask = uint32_t(_mm256_movemask_epi8(dots[p]));
            uint8_t *out = strip + size_t(p) * bytesPerRow + x / 8;
            for (int k = 0; k < 4; ++k)
                out[k] = sse2::kReversed[(mask >> (8 * k)) & 0xff];
        }
    }
    for (; x < row.bits; x += 16)
        sse2::forEachRotated16<P, false>(row, x, [&](int p, __m128i v, __m128i r) {
            const unsigned mask = unsigned(_mm_movemask_epi8(sse2::orderDots(v, r)));
            uint8_t *out = strip + size_t(p) * bytesPerRow + x / 8;
            out[0] = sse2::kReversed[mask & 0xff];
            out[1] = sse2::kReversed[mask >> 8];
        });
}

template <int P> FCHOST_AVX2 void limitsRow(const Row &row, uint8_t *const *limit)
{
    uint32_t x = 0;
    for (; x + 32 <= row.bits; x += 32) {
        __m256i limits[kMaxPlanes];
        rotated32<P, false>(row, x, limits);
        for (int p = 0; p < P; ++p)
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(limit[p] + x), limits[p]);
    }
    for (; x < row.bits; x += 16)
        sse2::forEachRotated16<P, true>(row, x, [&](int p, __m128i v, __m128i r) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(limit[p] + x),
                             sse2::planeLimits<P>(p, v, r));
        });
}

FCHOST_AVX2 void orderAvx2(const Row &row, uint8_t *strip, uint32_t bytesPerRow)
{
    switch (row.planes) {
    case 1: orderRow<1>(row, strip, bytesPerRow); break;
    case 3: orderRow<3>(row, strip, bytesPerRow); break;
    case 4: orderRow<4>(row, strip, bytesPerRow); break;
    default: orderRow<6>(row, strip, bytesPerRow); break;
    }
}

FCHOST_AVX2 void limitsAvx2(const Row &row, uint8_t *const *limit)
{
    switch (row.planes) {
    case 1: limitsRow<1>(row, limit); break;
    case 3: limitsRow<3>(row, limit); break;
    case 4: limitsRow<4>(row, limit); break;
    default: limitsRow<6>(row, limit); break;
    }
}

} // namespace
} // namespace fchost::halftone::avx2

namespace fchost::halftone {
const Kernels kAvx2Kernels = {avx2::orderAvx2, avx2::limitsAvx2, sse2::widen, sse2::diffuse};
}

#endif
