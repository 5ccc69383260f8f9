// The halftoner's NEON kernels (AArch64), the SSE2 kernels' steps in NEON:
// ordered dither and the diffusion limits on 16 bits of a plane row at once.
#include "halftone_kernels.h"

#ifdef FCHOST_HALFTONE_NEON

#include <arm_neon.h>

namespace fchost::halftone::neon {
namespace {

// All ones in the bytes from bit x where the first chain stays unturned
// (see Layout::stackDark): its inks all 128 or more.
template <int P> [[gnu::always_inline]] inline uint8x16_t stacksDark16(const Row &row, uint32_t x)
{
    constexpr Layout layout = layoutOf(P);
    if constexpr (!layout.stackDark)
        return vdupq_n_u8(0);
    uint8x16_t top = vdupq_n_u8(255);
    for (int k = 0; k < layout.chainPlanes; ++k)
        top = vandq_u8(top, vld1q_u8(row.value[layout.lanePlane[k]] + x));
    return vtstq_u8(top, vdupq_n_u8(128));
}

// Calls f(plane, values, rotated mask) for 16 bits from bit x of every
// plane of a P-plane row, as the portable kernels do one bit at a time (as
// error diffusion turns the masks, Diffusion).
template <int P, bool Diffusion, typename F>
[[gnu::always_inline]] inline void forEachRotated16(const Row &row, uint32_t x, F f)
{
    constexpr Layout layout = layoutOf(P);
    uint8x16_t mask = vld1q_u8(row.maskRow[0] + x % kMaskSide);
    const uint8x16_t unturned = Diffusion ? stacksDark16<P>(row, x) : vdupq_n_u8(0);
    uint8x16_t used = vdupq_n_u8(0);
    for (int k = 0; k < P; ++k) {
        const int p = layout.lanePlane[k];
        const uint8x16_t v = vld1q_u8(row.value[p] + x);
        if (k == layout.chainPlanes) {
            mask = vld1q_u8(row.maskRow[1] + x % kMaskSide);
            used = vdupq_n_u8(0);
        }
        const uint8x16_t turn = k < layout.chainPlanes ? vbicq_u8(used, unturned) : used;
        f(p, v, vsubq_u8(mask, turn));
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

// diffusionLimit of eight values and mask values, in 16-bit lanes, for
// amplitude A.  The product of the centred mask value and the amplitude
// fits 16 bits.
template <Amplitude A> inline int16x8_t diffusionLimits8(int16x8_t v, int16x8_t r)
{
    const int16x8_t m = vminq_s16(v, vsubq_s16(vdupq_n_s16(255), v));
    int16x8_t ramp = vsubq_s16(vdupq_n_s16(A.rampStart + (1 << A.rampShift)), m);
    ramp = vminq_s16(vmaxq_s16(ramp, vdupq_n_s16(0)), vdupq_n_s16(1 << A.rampShift));
    // The full ramp in the light half only.
    const int16x8_t light = vandq_s16(vshlq_n_s16(ramp, 8 - A.rampShift),
                                      vreinterpretq_s16_u16(vcltq_s16(v, vdupq_n_s16(128))));
    const int16x8_t floor = vaddq_s16(vdupq_n_s16(A.base), vshrq_n_s16(vmulq_n_s16(m, A.slope), 4));
    const int16x8_t a = vmaxq_s16(light, floor);
    const int16x8_t centred = vsubq_s16(r, vdupq_n_s16(128));
    return vaddq_s16(vdupq_n_s16(128), vshrq_n_s16(vmulq_s16(centred, a), 8));
}

template <Amplitude A> inline uint8x16_t diffusionLimits(uint8x16_t v, uint8x16_t r)
{
    const auto wide = [](uint8x8_t x) { return vreinterpretq_s16_u16(vmovl_u8(x)); };
    const int16x8_t lo = diffusionLimits8<A>(wide(vget_low_u8(v)), wide(vget_low_u8(r)));
    const int16x8_t hi = diffusionLimits8<A>(wide(vget_high_u8(v)), wide(vget_high_u8(r)));
    return vcombine_u8(vqmovun_s16(lo), vqmovun_s16(hi));
}

// The diffusion limits of plane p of a P-plane row.
template <int P> inline uint8x16_t planeLimits(int p, uint8x16_t v, uint8x16_t r)
{
    return chainOf(P, p) == 0 ? diffusionLimits<amplitudeOf(P, 0)>(v, r)
                              : diffusionLimits<amplitudeOf(P, 1)>(v, r);
}

template <int P> void orderRow(const Row &row, uint8_t *strip, uint32_t bytesPerRow)
{
    for (uint32_t x = 0; x < row.bits; x += 16)
        forEachRotated16<P, false>(row, x, [&](int p, uint8x16_t v, uint8x16_t r) {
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
        forEachRotated16<P, true>(row, x, [&](int p, uint8x16_t v, uint8x16_t r) {
            vst1q_u8(limit[p] + x, planeLimits<P>(p, v, r));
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

} // namespace
} // namespace fchost::halftone::neon

namespace fchost::halftone {
// Error diffusion keeps its errors in 16ths of an ink step; until its lanes
// are written for NEON it runs the portable kernel.
const Kernels kNeonKernels = {neon::orderNeon, neon::limitsNeon, neon::widenNeon,
                              kPortableKernels.diffuse};
} // namespace fchost::halftone

#endif
