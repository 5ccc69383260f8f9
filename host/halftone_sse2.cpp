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

// Sixteen bits of every plane as lane vectors: the ink value in 16ths of a
// step, a mask that is 0 in the lanes of ink 0 and 255, whose error is
// dropped (and the same holding a full dot's error), and the limit in 16ths,
// moved far up for ink 0 (never a dot) and far down for ink 255 (always).
struct BitLanes {
    __m128i value[16];
    __m128i keep[16];
    __m128i keepFull[16];
    __m128i limit[16];
};

// Marker bits over a limit of at most 254 x 16: far up or far down.
constexpr uint8_t kNeverMark = 0x40 >> 4, kAlwaysMark = 0xC0 >> 4;

[[gnu::always_inline]] inline void gather(const uint8_t *const *rows, const uint8_t *const *limits,
                                          BitLanes &px)
{
    __m128i c[8], l[8];
    transpose(rows, 0, c);
    transpose(limits, 0, l);
    const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi8(-1);
    const __m128i neverMark = _mm_set1_epi8(char(kNeverMark));
    const __m128i alwaysMark = _mm_set1_epi8(char(kAlwaysMark));
    const __m128i fullDot = _mm_set1_epi16(kFullDot);
    for (int m = 0; m < 8; ++m) {
        const __m128i never = _mm_cmpeq_epi8(c[m], zero), always = _mm_cmpeq_epi8(c[m], full);
        const __m128i mark =
            _mm_or_si128(_mm_and_si128(never, neverMark), _mm_and_si128(always, alwaysMark));
        const __m128i kept = _mm_andnot_si128(_mm_or_si128(never, always), full);
        for (int h = 0; h < 2; ++h) {
            const int j = 2 * m + h;
            const __m128i v = h ? _mm_unpackhi_epi8(c[m], zero) : _mm_unpacklo_epi8(c[m], zero);
            const __m128i lim = h ? _mm_unpackhi_epi8(l[m], mark) : _mm_unpacklo_epi8(l[m], mark);
            px.value[j] = _mm_slli_epi16(v, 4);
            px.limit[j] = _mm_slli_epi16(lim, 4);
            px.keep[j] = h ? _mm_unpackhi_epi8(kept, kept) : _mm_unpacklo_epi8(kept, kept);
            px.keepFull[j] = _mm_and_si128(px.keep[j], fullDot);
        }
    }
}

// Error carried along the row: to the next bit, and to the next row's cell
// at the current bit.
struct Carry {
    __m128i ahead = _mm_setzero_si128();
    __m128i at = _mm_setzero_si128();
};

// One bit of every plane; err points at its error cell.  Returns the dot
// mask (all ones where a dot is laid).
template <bool Forward>
[[gnu::always_inline]] inline __m128i diffuseBit(const BitLanes &px, int j, __m128i *err, Carry &c)
{
    constexpr int dir = Forward ? 1 : -1;
    // Only the error from the previous bit is on the chain from bit to bit;
    // the rest is ready beforehand, the limits too as what that error must
    // exceed.
    const __m128i base = _mm_add_epi16(px.value[j], _mm_loadu_si128(err));
    const __m128i limit = _mm_sub_epi16(px.limit[j], base);
    const __m128i t = _mm_add_epi16(base, c.ahead);
    const __m128i dot = _mm_cmpgt_epi16(c.ahead, limit);
    // The error (none for ink 0 and 255), half of it, rounded down, to the
    // next bit; a quarter below, a quarter behind.
    const __m128i e =
        _mm_sub_epi16(_mm_and_si128(t, px.keep[j]), _mm_and_si128(dot, px.keepFull[j]));
    c.ahead = _mm_srai_epi16(e, 1);
    const __m128i rest = _mm_sub_epi16(e, c.ahead);
    const __m128i behind = _mm_srai_epi16(rest, 1);
    _mm_storeu_si128(err - dir, _mm_add_epi16(c.at, behind));
    c.at = _mm_sub_epi16(rest, behind);
    return dot;
}

// Store 16 dot bits of each plane (lane p of word, the first bit of the
// group in the top bit, or in the bottom bit when reversed) as bytes 2g and
// 2g + 1 of plane row p.
template <bool Reversed, int P>
void storeWords(__m128i word, uint8_t *strip, uint32_t bytesPerRow, uint32_t g)
{
    constexpr Layout layout = layoutOf(P);
    alignas(16) uint16_t lane[kLanes];
    _mm_store_si128(reinterpret_cast<__m128i *>(lane), word);
    for (int k = 0; k < P; ++k) {
        uint8_t *out = strip + size_t(layout.lanePlane[k]) * bytesPerRow + 2 * g;
        if (Reversed) {
            out[0] = kReversed[lane[k] & 0xff];
            out[1] = kReversed[lane[k] >> 8];
        } else {
            out[0] = uint8_t(lane[k] >> 8);
            out[1] = uint8_t(lane[k]);
        }
    }
}

template <bool Forward, int P>
void diffuseLanes(const Row &row, const uint8_t *const *limit, __m128i *err, uint8_t *strip,
                  uint32_t bytesPerRow)
{
    constexpr Layout layout = layoutOf(P);
    alignas(16) static const uint8_t blank[16] = {};
    const uint8_t *values[kLanes], *limits[kLanes];
    for (int r = 0; r < kLanes; ++r) {
        values[r] = r < P ? row.value[layout.lanePlane[r]] : blank;
        limits[r] = r < P ? limit[layout.lanePlane[r]] : blank;
    }
    Carry carry;
    BitLanes px;
    const uint32_t blocks = row.bits / 16;
    for (uint32_t n = 0; n < blocks; ++n) {
        const uint32_t g = Forward ? n : blocks - 1 - n;
        const uint8_t *v[kLanes], *l[kLanes];
        for (int r = 0; r < kLanes; ++r) {
            // Absent planes read the same blank block over and over.
            v[r] = r < P ? values[r] + 16 * g : blank;
            l[r] = r < P ? limits[r] + 16 * g : blank;
        }
        gather(v, l, px);
        __m128i word = _mm_setzero_si128();
        for (int i = 0; i < 16; ++i) {
            const int bit = Forward ? i : 15 - i;
            const __m128i dot = diffuseBit<Forward>(px, bit, err + 16 * g + bit + 1, carry);
            word = _mm_sub_epi16(_mm_add_epi16(word, word), dot);
        }
        storeWords<!Forward, P>(word, strip, bytesPerRow, g);
    }
    if (blocks)
        _mm_storeu_si128(err + (Forward ? row.bits - 1 : 0) + 1, carry.at);
}

} // namespace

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
    if (row.planes == 1) {
        diffuseOnePlane(row, limit, forward, err, strip, bytesPerRow);
        return;
    }
    __m128i *e = reinterpret_cast<__m128i *>(err);
    withPlanes(row.planes, [&]<int P>() {
        if (forward)
            diffuseLanes<true, P>(row, limit, e, strip, bytesPerRow);
        else
            diffuseLanes<false, P>(row, limit, e, strip, bytesPerRow);
    });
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
