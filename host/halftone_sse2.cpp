// The halftoner's SSE2 kernels.  Ordered dither and the diffusion limits
// work on 16 bits of a plane row at once.  Error diffusion is a chain from
// bit to bit along a row, so one plane cannot be sped up by working on
// several bits at once; the planes are independent, though, so all planes of
// a bit sit side by side in the eight 16-bit lanes of one register and go
// through the chain together.
#include "halftone_sse2.h"

#ifdef FCHOST_HALFTONE_X86

namespace fchost::halftone::sse2 {

namespace {

// 16 bits of eight plane rows, transposed: c[m] holds bit 2m of planes 0-7
// in its low eight bytes and bit 2m + 1 in its high eight.
[[gnu::always_inline]] inline void transpose(const uint8_t *const *rows, uint32_t at, __m128i c[8])
{
    __m128i a[8], b[8];
    for (int k = 0; k < 4; ++k) {
        const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[2 * k] + at));
        const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[2 * k + 1] + at));
        a[2 * k] = _mm_unpacklo_epi8(r0, r1);
        a[2 * k + 1] = _mm_unpackhi_epi8(r0, r1);
    }
    // a[2k + h]: bits 8h..8h+7, planes 2k, 2k+1.
    for (int half = 0; half < 2; ++half)
        for (int q = 0; q < 2; ++q) {
            const __m128i lo = a[4 * q + half], hi = a[4 * q + 2 + half];
            b[4 * q + 2 * half] = _mm_unpacklo_epi16(lo, hi);
            b[4 * q + 2 * half + 1] = _mm_unpackhi_epi16(lo, hi);
        }
    // b[4q + j]: bits 4j..4j+3, planes 4q..4q+3.
    for (int j = 0; j < 4; ++j) {
        c[2 * j] = _mm_unpacklo_epi32(b[j], b[4 + j]);
        c[2 * j + 1] = _mm_unpackhi_epi32(b[j], b[4 + j]);
    }
}

// Sixteen bits of every plane as lane vectors: the ink value (ink 0 and 255
// marked), a mask that is 0 in the lanes of ink 0 and 255, whose error is
// dropped, and the limit.
struct BitLanes {
    __m128i value[16];
    __m128i keep[16];
    __m128i limit[16];
};

[[gnu::always_inline]] inline void gather(const uint8_t *const *rows, const uint8_t *const *limits,
                                          BitLanes &px)
{
    __m128i c[8];
    transpose(rows, 0, c);
    const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi8(-1);
    const __m128i neverHigh = _mm_set1_epi8(char(uint16_t(kNeverValue) >> 8));
    const __m128i alwaysHigh = _mm_set1_epi8(char(uint16_t(kAlwaysValue) >> 8));
    for (int m = 0; m < 8; ++m) {
        const __m128i never = _mm_cmpeq_epi8(c[m], zero), always = _mm_cmpeq_epi8(c[m], full);
        const __m128i high =
            _mm_or_si128(_mm_and_si128(never, neverHigh), _mm_and_si128(always, alwaysHigh));
        const __m128i kept = _mm_andnot_si128(_mm_or_si128(never, always), full);
        px.value[2 * m] = _mm_unpacklo_epi8(c[m], high);
        px.value[2 * m + 1] = _mm_unpackhi_epi8(c[m], high);
        px.keep[2 * m] = _mm_unpacklo_epi8(kept, kept);
        px.keep[2 * m + 1] = _mm_unpackhi_epi8(kept, kept);
    }
    transpose(limits, 0, c);
    for (int m = 0; m < 8; ++m) {
        px.limit[2 * m] = _mm_unpacklo_epi8(c[m], zero);
        px.limit[2 * m + 1] = _mm_unpackhi_epi8(c[m], zero);
    }
}

// Error carried along the row: to the next bit, and the two partial sums of
// the next row's cells at and after the current bit.
struct Carry {
    __m128i ahead = _mm_setzero_si128();
    __m128i at = _mm_setzero_si128();
    __m128i after = _mm_setzero_si128();
};

// One bit of every plane; err points at its error cell.  Returns the dot
// mask (all ones where a dot is laid).
template <bool Forward>
[[gnu::always_inline]] inline __m128i diffuseBit(const BitLanes &px, int j, __m128i *err, Carry &c)
{
    constexpr int dir = Forward ? 1 : -1;
    const __m128i t = _mm_add_epi16(_mm_add_epi16(px.value[j], _mm_loadu_si128(err)), c.ahead);
    const __m128i dot = _mm_cmpgt_epi16(t, px.limit[j]);
    const __m128i e = _mm_and_si128(_mm_sub_epi16(t, _mm_srli_epi16(dot, 8)), px.keep[j]);
    // 7, 3 and 5 sixteenths rounded down: the high half of e times 4096 n.
    c.ahead = _mm_mulhi_epi16(e, _mm_set1_epi16(7 << 12));
    const __m128i behind = _mm_mulhi_epi16(e, _mm_set1_epi16(3 << 12));
    const __m128i below = _mm_mulhi_epi16(e, _mm_set1_epi16(5 << 12));
    _mm_storeu_si128(err - dir, _mm_add_epi16(c.at, behind));
    c.at = _mm_add_epi16(c.after, below);
    c.after = _mm_sub_epi16(_mm_sub_epi16(e, c.ahead), _mm_add_epi16(behind, below));
    return dot;
}

// Store 16 dot bits of each plane (lane p of word, the first bit of the
// group in the top bit, or in the bottom bit when reversed) as bytes 2g and
// 2g + 1 of plane row p.
template <bool Reversed>
void storeWords(__m128i word, int planes, uint8_t *strip, uint32_t bytesPerRow, uint32_t g)
{
    alignas(16) uint16_t lane[kLanes];
    _mm_store_si128(reinterpret_cast<__m128i *>(lane), word);
    for (int p = 0; p < planes; ++p) {
        uint8_t *out = strip + size_t(p) * bytesPerRow + 2 * g;
        if (Reversed) {
            out[0] = kReversed[lane[p] & 0xff];
            out[1] = kReversed[lane[p] >> 8];
        } else {
            out[0] = uint8_t(lane[p] >> 8);
            out[1] = uint8_t(lane[p]);
        }
    }
}

template <bool Forward>
void diffuseLanes(const Row &row, const uint8_t *const *limit, __m128i *err, uint8_t *strip,
                  uint32_t bytesPerRow)
{
    alignas(16) static const uint8_t blank[16] = {};
    const uint8_t *values[kLanes], *limits[kLanes];
    for (int r = 0; r < kLanes; ++r) {
        values[r] = r < row.planes ? row.value[r] : blank;
        limits[r] = r < row.planes ? limit[r] : blank;
    }
    Carry carry;
    BitLanes px;
    const uint32_t blocks = row.bits / 16;
    for (uint32_t n = 0; n < blocks; ++n) {
        const uint32_t g = Forward ? n : blocks - 1 - n;
        const uint8_t *v[kLanes], *l[kLanes];
        for (int r = 0; r < kLanes; ++r) {
            // Absent planes read the same blank block over and over.
            v[r] = r < row.planes ? values[r] + 16 * g : blank;
            l[r] = r < row.planes ? limits[r] + 16 * g : blank;
        }
        gather(v, l, px);
        __m128i word = _mm_setzero_si128();
        for (int i = 0; i < 16; ++i) {
            const int bit = Forward ? i : 15 - i;
            const __m128i dot = diffuseBit<Forward>(px, bit, err + 16 * g + bit + 1, carry);
            word = _mm_sub_epi16(_mm_add_epi16(word, word), dot);
        }
        storeWords<!Forward>(word, row.planes, strip, bytesPerRow, g);
    }
    if (blocks)
        _mm_storeu_si128(err + (Forward ? row.bits - 1 : 0) + 1, carry.at);
}

} // namespace

void diffuse(const Row &row, const uint8_t *const *limit, bool forward, int16_t *err,
             uint8_t *strip, uint32_t bytesPerRow)
{
    if (row.planes == 1) {
        diffuseOnePlane(row, limit, forward, err, strip, bytesPerRow);
        return;
    }
    __m128i *e = reinterpret_cast<__m128i *>(err);
    if (forward)
        diffuseLanes<true>(row, limit, e, strip, bytesPerRow);
    else
        diffuseLanes<false>(row, limit, e, strip, bytesPerRow);
}

namespace {

void orderSse2(const Row &row, uint8_t *strip, uint32_t bytesPerRow)
{
    for (uint32_t x = 0; x < row.bits; x += 16) {
        __m128i dots[kMaxPlanes];
        forEachRotated16(row, x, [&](int p, __m128i v, __m128i r) { dots[p] = orderDots(v, r); });
        for (int p = 0; p < row.planes; ++p) {
            const unsigned mask = unsigned(_mm_movemask_epi8(dots[p]));
            uint8_t *out = strip + size_t(p) * bytesPerRow + x / 8;
            out[0] = kReversed[mask & 0xff];
            out[1] = kReversed[mask >> 8];
        }
    }
}

void limitsSse2(const Row &row, uint8_t *const *limit)
{
    for (uint32_t x = 0; x < row.bits; x += 16)
        forEachRotated16(row, x, [&](int p, __m128i v, __m128i r) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(limit[p] + x), diffusionLimits(v, r));
        });
}

} // namespace
} // namespace fchost::halftone::sse2

namespace fchost::halftone {
const Kernels kSse2Kernels = {sse2::orderSse2, sse2::limitsSse2, sse2::diffuse};
}

#endif
