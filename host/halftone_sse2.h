// halftone_sse2.h - SSE2 pieces of the halftoner's kernels, shared by the
// SSE2 kernels and the AVX2 ones (which fall back to them for a row's last
// 16 bits and reuse their error diffusion).  Not part of the host library's
// API.
#ifndef FCHOST_HALFTONE_SSE2_H
#define FCHOST_HALFTONE_SSE2_H

#include "halftone_kernels.h"

#ifdef FCHOST_HALFTONE_X86

#include <emmintrin.h>

#include <array>

namespace fchost::halftone::sse2 {

// All ones in the bytes from bit x where the first chain stays unturned
// (see Layout::stackDark): its inks all 128 or more.
template <int P> [[gnu::always_inline]] inline __m128i stacksDark16(const Row &row, uint32_t x)
{
    constexpr Layout layout = layoutOf(P);
    if constexpr (!layout.stackDark)
        return _mm_setzero_si128();
    __m128i top = _mm_set1_epi8(-1);
    for (int k = 0; k < layout.chainPlanes; ++k)
        top = _mm_and_si128(top, _mm_loadu_si128(reinterpret_cast<const __m128i *>(
                                     row.value[layout.lanePlane[k]] + x)));
    return _mm_cmplt_epi8(top, _mm_setzero_si128());
}

// Calls f(plane, values, rotated mask) for 16 bits from bit x of every
// plane of a P-plane row, as the portable kernels do one bit at a time (as
// error diffusion turns the masks, Diffusion).
template <int P, bool Diffusion, typename F>
[[gnu::always_inline]] inline void forEachRotated16(const Row &row, uint32_t x, F f)
{
    constexpr Layout layout = layoutOf(P);
    __m128i mask =
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(row.maskRow[0] + x % kMaskSide));
    const __m128i unturned = Diffusion ? stacksDark16<P>(row, x) : _mm_setzero_si128();
    __m128i used = _mm_setzero_si128();
    for (int k = 0; k < P; ++k) {
        const int p = layout.lanePlane[k];
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row.value[p] + x));
        if (k == layout.chainPlanes) {
            mask =
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(row.maskRow[1] + x % kMaskSide));
            used = _mm_setzero_si128();
        }
        const __m128i turn = k < layout.chainPlanes ? _mm_andnot_si128(unturned, used) : used;
        f(p, v, _mm_sub_epi8(mask, turn));
        used = _mm_add_epi8(used, v);
    }
}

// Calls f.template operator()<P>() for the row's plane count.
template <typename F> inline void withPlanes(int planes, F f)
{
    switch (planes) {
    case 1: f.template operator()<1>(); break;
    case 3: f.template operator()<3>(); break;
    case 4: f.template operator()<4>(); break;
    default: f.template operator()<6>(); break;
    }
}

// Ordered dots: ink 255, or the rotated mask below the ink.
inline __m128i orderDots(__m128i v, __m128i r)
{
    const __m128i full = _mm_set1_epi8(-1);
    const __m128i notBelow = _mm_cmpeq_epi8(_mm_subs_epu8(v, r), _mm_setzero_si128());
    return _mm_or_si128(_mm_andnot_si128(notBelow, full), _mm_cmpeq_epi8(v, full));
}

// m times S as shifts and adds (S a small constant).
template <int S> [[gnu::always_inline]] inline __m128i timesSmall(__m128i m)
{
    __m128i sum = _mm_setzero_si128();
    for (int b = 0; b < 8; ++b)
        if ((S >> b) & 1)
            sum = _mm_add_epi16(sum, _mm_slli_epi16(m, b));
    return sum;
}

// diffusionLimit of eight values and mask values, in 16-bit lanes, for
// amplitude A (a template argument, so its figures are immediates).
template <Amplitude A> inline __m128i diffusionLimits8(__m128i v, __m128i r)
{
    static_assert(kFullAmplitude == 256, "the ramp is scaled by a shift");
    const __m128i m = _mm_min_epi16(v, _mm_sub_epi16(_mm_set1_epi16(255), v));
    __m128i ramp = _mm_sub_epi16(_mm_set1_epi16(A.rampStart + (1 << A.rampShift)), m);
    ramp =
        _mm_min_epi16(_mm_max_epi16(ramp, _mm_setzero_si128()), _mm_set1_epi16(1 << A.rampShift));
    const __m128i light = _mm_and_si128(_mm_slli_epi16(ramp, 8 - A.rampShift),
                                        _mm_cmpgt_epi16(_mm_set1_epi16(128), v));
    const __m128i floor =
        _mm_add_epi16(_mm_set1_epi16(A.base), _mm_srli_epi16(timesSmall<A.slope>(m), 4));
    const __m128i a = _mm_max_epi16(light, floor);
    const __m128i centred = _mm_slli_epi16(_mm_sub_epi16(r, _mm_set1_epi16(128)), 8);
    return _mm_add_epi16(_mm_set1_epi16(128), _mm_mulhi_epi16(centred, a));
}

template <Amplitude A> inline __m128i diffusionLimits(__m128i v, __m128i r)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = diffusionLimits8<A>(_mm_unpacklo_epi8(v, zero), _mm_unpacklo_epi8(r, zero));
    const __m128i hi = diffusionLimits8<A>(_mm_unpackhi_epi8(v, zero), _mm_unpackhi_epi8(r, zero));
    return _mm_packus_epi16(lo, hi);
}

// The diffusion limits of plane p of a P-plane row.
template <int P> inline __m128i planeLimits(int p, __m128i v, __m128i r)
{
    return chainOf(P, p) == 0 ? diffusionLimits<amplitudeOf(P, 0)>(v, r)
                              : diffusionLimits<amplitudeOf(P, 1)>(v, r);
}

// Byte b with its bits in the opposite order.
constexpr std::array<uint8_t, 256> reversedBytes()
{
    std::array<uint8_t, 256> r{};
    for (unsigned b = 0; b < 256; ++b)
        for (unsigned k = 0; k < 8; ++k)
            r[b] |= uint8_t(((b >> k) & 1) << (7 - k));
    return r;
}
inline constexpr std::array<uint8_t, 256> kReversed = reversedBytes();

void widen(const uint8_t *in, uint32_t count, uint8_t *out);

void diffuse(const Row &row, const uint8_t *const *limit, bool forward, int16_t *err,
             uint8_t *strip, uint32_t bytesPerRow);

} // namespace fchost::halftone::sse2

#endif
#endif /* FCHOST_HALFTONE_SSE2_H */
