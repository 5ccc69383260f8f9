// The halftoner's NEON kernels (AArch64), the SSE2 kernels' steps in NEON:
// ordered dither and the diffusion limits on 16 bits of a plane row at once,
// and error diffusion with all planes of a bit side by side in the eight
// 16-bit lanes of one register, going through the chain from bit to bit
// together.
#include "halftone_kernels.h"

#ifdef FCHOST_HALFTONE_NEON

#include <arm_neon.h>

#include <cstring>

namespace fchost::halftone::neon {
namespace {

// Calls f(plane, values, rotated mask) for 16 bits from bit x of every
// plane of a P-plane row, as the portable kernels do one bit at a time.
template <int P, typename F>
[[gnu::always_inline]] inline void forEachRotated16(const Row &row, uint32_t x, F f)
{
    constexpr Layout layout = layoutOf(P);
    uint8x16_t mask = vld1q_u8(row.maskRow[0] + x % kMaskSide);
    uint8x16_t used = vdupq_n_u8(0);
    for (int k = 0; k < P; ++k) {
        const int p = layout.lanePlane[k];
        const uint8x16_t v = vld1q_u8(row.value[p] + x);
        if (k == layout.chainPlanes) {
            mask = vld1q_u8(row.maskRow[1] + x % kMaskSide);
            used = vdupq_n_u8(0);
        }
        f(p, v, vsubq_u8(mask, used));
        used = vaddq_u8(used, v);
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

// 16 byte masks (all ones or zero) as two plane bytes, the first in the top
// bit of the first byte.
inline void storeBits16(uint8x16_t dots, uint8_t *out)
{
    static const uint8_t kWeights[16] = {128, 64, 32, 16, 8, 4, 2, 1, 128, 64, 32, 16, 8, 4, 2, 1};
    const uint8x16_t bits = vandq_u8(dots, vld1q_u8(kWeights));
    out[0] = vaddv_u8(vget_low_u8(bits));
    out[1] = vaddv_u8(vget_high_u8(bits));
}

// Ordered dots: ink 255, or the rotated mask below the ink.
inline uint8x16_t orderDots(uint8x16_t v, uint8x16_t r)
{
    const uint8x16_t below = vqsubq_u8(v, r);
    return vorrq_u8(vtstq_u8(below, below), vceqq_u8(v, vdupq_n_u8(255)));
}

// diffusionLimit of eight values and mask values, in 16-bit lanes.  The
// product of the centred mask value and the amplitude fits 16 bits.
inline int16x8_t diffusionLimits8(int16x8_t v, int16x8_t r)
{
    const int16x8_t m = vminq_s16(v, vsubq_s16(vdupq_n_s16(255), v));
    int16x8_t ramp = vsubq_s16(vdupq_n_s16(kRampStart + (1 << kRampShift)), m);
    ramp = vminq_s16(vmaxq_s16(ramp, vdupq_n_s16(0)), vdupq_n_s16(1 << kRampShift));
    const int16x8_t a =
        vmaxq_s16(vshrq_n_s16(vmulq_n_s16(ramp, kFullAmplitude), kRampShift),
                  vaddq_s16(vdupq_n_s16(kMidAmplitude), vshrq_n_s16(vmulq_n_s16(m, kMidRise), 7)));
    const int16x8_t centred = vsubq_s16(r, vdupq_n_s16(128));
    return vaddq_s16(vdupq_n_s16(128), vshrq_n_s16(vmulq_s16(centred, a), 8));
}

inline uint8x16_t diffusionLimits(uint8x16_t v, uint8x16_t r)
{
    const auto wide = [](uint8x8_t x) { return vreinterpretq_s16_u16(vmovl_u8(x)); };
    const int16x8_t lo = diffusionLimits8(wide(vget_low_u8(v)), wide(vget_low_u8(r)));
    const int16x8_t hi = diffusionLimits8(wide(vget_high_u8(v)), wide(vget_high_u8(r)));
    return vcombine_u8(vqmovun_s16(lo), vqmovun_s16(hi));
}

template <int P> void orderRow(const Row &row, uint8_t *strip, uint32_t bytesPerRow)
{
    for (uint32_t x = 0; x < row.bits; x += 16)
        forEachRotated16<P>(row, x, [&](int p, uint8x16_t v, uint8x16_t r) {
            storeBits16(orderDots(v, r), strip + size_t(p) * bytesPerRow + x / 8);
        });
}

void orderNeon(const Row &row, uint8_t *strip, uint32_t bytesPerRow)
{
    withPlanes(row.planes, [&]<int P>() { orderRow<P>(row, strip, bytesPerRow); });
}

template <int P> void limitsRow(const Row &row, uint8_t *const *limit)
{
    for (uint32_t x = 0; x < row.bits; x += 16)
        forEachRotated16<P>(row, x, [&](int p, uint8x16_t v, uint8x16_t r) {
            vst1q_u8(limit[p] + x, diffusionLimits(v, r));
        });
}

void limitsNeon(const Row &row, uint8_t *const *limit)
{
    withPlanes(row.planes, [&]<int P>() { limitsRow<P>(row, limit); });
}

void widenNeon(const uint8_t *in, uint32_t count, uint8_t *out)
{
    uint32_t x = 0;
    for (; x + 16 <= count; x += 16) {
        const uint8x16_t v = vld1q_u8(in + x);
        vst1q_u8(out + 2 * x, vzip1q_u8(v, v));
        vst1q_u8(out + 2 * x + 16, vzip2q_u8(v, v));
    }
    for (; x < count; ++x)
        out[2 * x] = out[2 * x + 1] = in[x];
}

// 16 bits of eight plane rows, transposed: c[m] holds bit 2m of planes 0-7
// in its low eight bytes and bit 2m + 1 in its high eight.
[[gnu::always_inline]] inline void transpose(const uint8_t *const *rows, uint8x16_t c[8])
{
    uint8x16_t a[8];
    for (int k = 0; k < 4; ++k) {
        const uint8x16_t r0 = vld1q_u8(rows[2 * k]), r1 = vld1q_u8(rows[2 * k + 1]);
        a[2 * k] = vzip1q_u8(r0, r1);
        a[2 * k + 1] = vzip2q_u8(r0, r1);
    }
    // a[2k + h]: bits 8h..8h+7, planes 2k, 2k+1.
    uint16x8_t b[8];
    for (int half = 0; half < 2; ++half)
        for (int q = 0; q < 2; ++q) {
            const uint16x8_t lo = vreinterpretq_u16_u8(a[4 * q + half]);
            const uint16x8_t hi = vreinterpretq_u16_u8(a[4 * q + 2 + half]);
            b[4 * q + 2 * half] = vzip1q_u16(lo, hi);
            b[4 * q + 2 * half + 1] = vzip2q_u16(lo, hi);
        }
    // b[4q + j]: bits 4j..4j+3, planes 4q..4q+3.
    for (int j = 0; j < 4; ++j) {
        const uint32x4_t lo = vreinterpretq_u32_u16(b[j]), hi = vreinterpretq_u32_u16(b[4 + j]);
        c[2 * j] = vreinterpretq_u8_u32(vzip1q_u32(lo, hi));
        c[2 * j + 1] = vreinterpretq_u8_u32(vzip2q_u32(lo, hi));
    }
}

// Sixteen bits of every plane as lane vectors: the ink value (ink 0 and 255
// marked), a mask that is 0 in the lanes of ink 0 and 255, whose error is
// dropped, and the limit.
struct BitLanes {
    int16x8_t value[16];
    int16x8_t keep[16];
    int16x8_t limit[16];
};

[[gnu::always_inline]] inline void gather(const uint8_t *const *rows, const uint8_t *const *limits,
                                          BitLanes &px)
{
    uint8x16_t c[8];
    transpose(rows, c);
    const uint8x16_t zero = vdupq_n_u8(0), full = vdupq_n_u8(255);
    const uint8x16_t neverHigh = vdupq_n_u8(uint8_t(uint16_t(kNeverValue) >> 8));
    const uint8x16_t alwaysHigh = vdupq_n_u8(uint8_t(uint16_t(kAlwaysValue) >> 8));
    for (int m = 0; m < 8; ++m) {
        const uint8x16_t never = vceqq_u8(c[m], zero), always = vceqq_u8(c[m], full);
        const uint8x16_t high = vorrq_u8(vandq_u8(never, neverHigh), vandq_u8(always, alwaysHigh));
        const uint8x16_t kept = vmvnq_u8(vorrq_u8(never, always));
        // Little-endian lanes: the value's byte low, the marker's high.
        px.value[2 * m] = vreinterpretq_s16_u8(vzip1q_u8(c[m], high));
        px.value[2 * m + 1] = vreinterpretq_s16_u8(vzip2q_u8(c[m], high));
        px.keep[2 * m] = vreinterpretq_s16_u8(vzip1q_u8(kept, kept));
        px.keep[2 * m + 1] = vreinterpretq_s16_u8(vzip2q_u8(kept, kept));
    }
    transpose(limits, c);
    for (int m = 0; m < 8; ++m) {
        px.limit[2 * m] = vreinterpretq_s16_u8(vzip1q_u8(c[m], zero));
        px.limit[2 * m + 1] = vreinterpretq_s16_u8(vzip2q_u8(c[m], zero));
    }
}

// Error carried along the row: to the next bit, and to the next row's cell
// at the current bit.
struct Carry {
    int16x8_t ahead = vdupq_n_s16(0);
    int16x8_t at = vdupq_n_s16(0);
};

// One bit of every plane; err points at its error cell (kLanes errors).
// Returns the dot mask (all ones where a dot is laid).
template <bool Forward>
[[gnu::always_inline]] inline int16x8_t diffuseBit(const BitLanes &px, int j, int16_t *err, Carry &c)
{
    constexpr int dir = Forward ? 1 : -1;
    // Only the error from the previous bit is on the chain from bit to bit;
    // the rest is ready beforehand, the limits too as what that error must
    // exceed.
    const int16x8_t base = vaddq_s16(px.value[j], vld1q_s16(err));
    const int16x8_t limit = vsubq_s16(px.limit[j], base);
    const int16x8_t t = vaddq_s16(base, c.ahead);
    const int16x8_t dot = vreinterpretq_s16_u16(vcgtq_s16(c.ahead, limit));
    // The error, and the half of it that goes to the next bit (rounded
    // down), ready for both outcomes before the dot is known.  A quarter
    // goes below, a quarter behind.
    const int16x8_t keep255 = vandq_s16(px.keep[j], vdupq_n_s16(255));
    const int16x8_t none = vandq_s16(t, px.keep[j]);
    c.ahead = vbslq_s16(vreinterpretq_u16_s16(dot), vshrq_n_s16(vsubq_s16(none, keep255), 1),
                        vshrq_n_s16(none, 1));
    const int16x8_t rest = vsubq_s16(vsubq_s16(none, vandq_s16(dot, keep255)), c.ahead);
    const int16x8_t behind = vshrq_n_s16(rest, 1);
    vst1q_s16(err - dir * kLanes, vaddq_s16(c.at, behind));
    c.at = vsubq_s16(rest, behind);
    return dot;
}

// Store 16 dot bits of each plane (lane p of word, the first bit of the
// group in the top bit, or in the bottom bit when reversed) as bytes 2g and
// 2g + 1 of plane row p.
template <bool Reversed, int P>
void storeWords(int16x8_t word, uint8_t *strip, uint32_t bytesPerRow, uint32_t g)
{
    constexpr Layout layout = layoutOf(P);
    const uint8x16_t w = vreinterpretq_u8_s16(word);
    // Lane k is bytes 2k (its low half) and 2k + 1 in memory: swapped, the
    // top bits come first; reversed bit by bit, the bottom bits do.
    uint8_t bytes[2 * kLanes];
    vst1q_u8(bytes, Reversed ? vrbitq_u8(w) : vrev16q_u8(w));
    for (int k = 0; k < P; ++k)
        std::memcpy(strip + size_t(layout.lanePlane[k]) * bytesPerRow + 2 * g, bytes + 2 * k, 2);
}

template <bool Forward, int P>
void diffuseLanes(const Row &row, const uint8_t *const *limit, int16_t *err, uint8_t *strip,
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
        int16x8_t word = vdupq_n_s16(0);
        for (int i = 0; i < 16; ++i) {
            const int bit = Forward ? i : 15 - i;
            const int16x8_t dot =
                diffuseBit<Forward>(px, bit, err + (16 * size_t(g) + bit + 1) * kLanes, carry);
            word = vsubq_s16(vaddq_s16(word, word), dot);
        }
        storeWords<!Forward, P>(word, strip, bytesPerRow, g);
    }
    if (blocks)
        vst1q_s16(err + ((Forward ? row.bits - 1 : 0) + 1) * kLanes, carry.at);
}

void diffuseNeon(const Row &row, const uint8_t *const *limit, bool forward, int16_t *err,
                 uint8_t *strip, uint32_t bytesPerRow)
{
    if (row.planes == 1) {
        diffuseOnePlane(row, limit, forward, err, strip, bytesPerRow);
        return;
    }
    withPlanes(row.planes, [&]<int P>() {
        if (forward)
            diffuseLanes<true, P>(row, limit, err, strip, bytesPerRow);
        else
            diffuseLanes<false, P>(row, limit, err, strip, bytesPerRow);
    });
}

} // namespace
} // namespace fchost::halftone::neon

namespace fchost::halftone {
const Kernels kNeonKernels = {neon::orderNeon, neon::limitsNeon, neon::widenNeon,
                              neon::diffuseNeon};
}

#endif
