// Device CMYK to plane rows with SSE2, sixteen pixels at a time: four
// rounds of byte interleaving take the sixteen pixels' bytes apart by ink,
// and their 16-bit sums against the ink limit mark the pixels the separator
// must take on itself.
#include "separate_kernels.h"

#ifdef __SSE2__
#include <emmintrin.h>

namespace fchost::detail {
namespace {

struct Inks {
    __m128i c, m, y, k;
};

Inks deinterleave(const uint8_t *px)
{
    const __m128i *p = reinterpret_cast<const __m128i *>(px);
    const __m128i v0 = _mm_loadu_si128(p), v1 = _mm_loadu_si128(p + 1), v2 = _mm_loadu_si128(p + 2),
                  v3 = _mm_loadu_si128(p + 3);
    // c0 c4 m0 m4 ..., then c0 c2 c4 c6 m0 ..., then c0 .. c7 m0 .. m7.
    const __m128i t0 = _mm_unpacklo_epi8(v0, v1), t1 = _mm_unpackhi_epi8(v0, v1);
    const __m128i t2 = _mm_unpacklo_epi8(v2, v3), t3 = _mm_unpackhi_epi8(v2, v3);
    const __m128i u0 = _mm_unpacklo_epi8(t0, t1), u1 = _mm_unpackhi_epi8(t0, t1);
    const __m128i u2 = _mm_unpacklo_epi8(t2, t3), u3 = _mm_unpackhi_epi8(t2, t3);
    const __m128i w0 = _mm_unpacklo_epi8(u0, u1), w1 = _mm_unpackhi_epi8(u0, u1);
    const __m128i w2 = _mm_unpacklo_epi8(u2, u3), w3 = _mm_unpackhi_epi8(u2, u3);
    return {_mm_unpacklo_epi64(w0, w2), _mm_unpackhi_epi64(w0, w2), _mm_unpacklo_epi64(w1, w3),
            _mm_unpackhi_epi64(w1, w3)};
}

// A bit per pixel whose four amounts add up to more than the limit.
uint16_t overLimit(const Inks &v, __m128i limit)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo =
        _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(v.c, zero), _mm_unpacklo_epi8(v.m, zero)),
                      _mm_add_epi16(_mm_unpacklo_epi8(v.y, zero), _mm_unpacklo_epi8(v.k, zero)));
    const __m128i hi =
        _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(v.c, zero), _mm_unpackhi_epi8(v.m, zero)),
                      _mm_add_epi16(_mm_unpackhi_epi8(v.y, zero), _mm_unpackhi_epi8(v.k, zero)));
    const __m128i over = _mm_packs_epi16(_mm_cmpgt_epi16(lo, limit), _mm_cmpgt_epi16(hi, limit));
    return uint16_t(_mm_movemask_epi8(over));
}

void store(uint8_t *row, const __m128i &v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(row), v);
}

} // namespace

uint32_t splitCmykSse2(const CmykRun &run, uint16_t *over)
{
    // Locals: the stores below may alias anything in memory.
    uint8_t *const c = run.ink[0], *const m = run.ink[1], *const y = run.ink[2],
                   *const k = run.ink[3];
    const __m128i limit = _mm_set1_epi16(int16_t(run.limit));
    const uint32_t groups = run.count / kCmykGroup;
    for (uint32_t g = 0; g < groups; ++g) {
        const uint32_t x = g * kCmykGroup;
        const Inks v = deinterleave(run.px + size_t(x) * 4);
        store(c + x, v.c), store(m + x, v.m), store(y + x, v.y), store(k + x, v.k);
        over[g] = overLimit(v, limit);
    }
    return groups * kCmykGroup;
}

} // namespace fchost::detail

#else

namespace fchost::detail {

uint32_t splitCmykSse2(const CmykRun &, uint16_t *)
{
    return 0;
}

} // namespace fchost::detail

#endif
