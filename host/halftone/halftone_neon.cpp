// The halftoner's NEON kernels (AArch64), the SSE2 kernels' steps in NEON:
// ordered dither and the diffusion limits on 16 bits of a plane row at once,
// and the error diffusion.
#include "halftone_kernels.h"

#ifdef FCHOST_HALFTONE_NEON

#include <arm_neon.h>

#include <cstring>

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

// Error diffusion, the SSE2 kernel's steps (halftone_sse2.h) in NEON: the
// planes of a bit, and the row's two halves where they fit (one, three and
// four planes: half 0 in lanes 0-3, half 1 in 4-7), side by side in the
// eight 16-bit lanes of one register.
namespace lanes {

using V = int16x8_t;

// Sixteen bits of the lanes: value[j] and rel[j] hold bit j of each lane's
// plane, as in the SSE2 kernel (marked values for ink 0 and 255).
struct BitLanes {
    V value[16];
    V rel[16];
};

inline V zip16(V a, V b, bool high)
{
    return high ? vzip2q_s16(a, b) : vzip1q_s16(a, b);
}
inline V zip32(V a, V b, bool high)
{
    const int32x4_t x = vreinterpretq_s32_s16(a), y = vreinterpretq_s32_s16(b);
    return vreinterpretq_s16_s32(high ? vzip2q_s32(x, y) : vzip1q_s32(x, y));
}
inline V zip64(V a, V b, bool high)
{
    const int64x2_t x = vreinterpretq_s64_s16(a), y = vreinterpretq_s64_s16(b);
    return vreinterpretq_s16_s64(high ? vzip2q_s64(x, y) : vzip1q_s64(x, y));
}

// Eight rows of eight lanes (the rows of no lane taken as zero), transposed.
template <int P, bool Paired> [[gnu::always_inline]] inline void transpose8(const V *row, V out[8])
{
    const V zero = vdupq_n_s16(0);
    const auto at = [&](int r) { return live<P, Paired>(r) ? row[r] : zero; };
    V a[8], b[8];
    for (int q = 0; q < 4; ++q)
        for (int h = 0; h < 2; ++h)
            a[2 * q + h] = live<P, Paired>(2 * q) ? zip16(at(2 * q), at(2 * q + 1), h) : zero;
    for (int s = 0; s < 2; ++s)
        for (int h = 0; h < 2; ++h)
            for (int u = 0; u < 2; ++u)
                b[4 * s + 2 * h + u] =
                    live<P, Paired>(4 * s) ? zip32(a[4 * s + h], a[4 * s + 2 + h], u) : zero;
    for (int i = 0; i < 4; ++i)
        for (int u = 0; u < 2; ++u)
            out[2 * i + u] = zip64(b[i], b[4 + i], u);
}

template <int P, bool Paired>
[[gnu::always_inline]] inline void gather(const uint8_t *const *values,
                                          const uint8_t *const *limits, BitLanes &px)
{
    const uint8x16_t zero = vdupq_n_u8(0), mark = vdupq_n_u8(kMark);
    V value[2][kLanes] = {}, rel[2][kLanes] = {};
    for (int r = 0; r < kLanes; ++r) {
        if (!live<P, Paired>(r))
            continue;
        const uint8x16_t v = vld1q_u8(values[r]), l = vld1q_u8(limits[r]);
        const uint8x16_t marked =
            vandq_u8(vorrq_u8(vceqq_u8(v, vdupq_n_u8(255)), vceqq_u8(v, zero)), mark);
        for (int h = 0; h < 2; ++h) {
            const V vm = vreinterpretq_s16_u8(h ? vzip2q_u8(v, marked) : vzip1q_u8(v, marked));
            const V lim = vreinterpretq_s16_u8(h ? vzip2q_u8(l, zero) : vzip1q_u8(l, zero));
            value[h][r] = vshlq_n_s16(vm, 4);
            rel[h][r] = vshlq_n_s16(vsubq_s16(lim, vm), 4);
        }
    }
    for (int h = 0; h < 2; ++h) {
        transpose8<P, Paired>(value[h], px.value + 8 * h);
        transpose8<P, Paired>(rel[h], px.rel + 8 * h);
    }
}

struct Carry {
    V ahead = vdupq_n_s16(0);
    V at = vdupq_n_s16(0);
};

// One bit of every lane, as the SSE2 kernel's; returns the dots laid.
template <bool Forward>
[[gnu::always_inline]] inline V diffuseBit(const BitLanes &px, int j, int16_t *cell, Carry &c)
{
    constexpr int dir = Forward ? 1 : -1;
    const V below = vld1q_s16(cell);
    const V base = vaddq_s16(px.value[j], below);
    const V rel = vsubq_s16(px.rel[j], below);
    const V keep = vreinterpretq_s16_u16(vcgtq_s16(px.value[j], vdupq_n_s16(0)));
    const V t = vaddq_s16(base, c.ahead);
    const V dot = vreinterpretq_s16_u16(vcgtq_s16(c.ahead, rel));
    const V e = vsubq_s16(vandq_s16(t, keep), vandq_s16(dot, vdupq_n_s16(kFullDot)));
    c.ahead = vshrq_n_s16(e, 1);
    const V rest = vsubq_s16(e, c.ahead);
    const V behind = vshrq_n_s16(rest, 1);
    vst1q_s16(cell - dir * kLanes, vaddq_s16(c.at, behind));
    c.at = vsubq_s16(rest, behind);
    const V solid = vreinterpretq_s16_u16(vceqq_s16(px.value[j], vdupq_n_s16(kSolidValue)));
    return vorrq_s16(dot, solid);
}

// Local block g of each lane's half, its bit j's cell at cells + (j + 1)
// lanes; dots stored if emit.
template <bool Forward, int P, bool Paired>
[[gnu::always_inline]] inline void diffuseBlock(const Row &row, const uint8_t *const *limit, int h,
                                                int g, int16_t *cells, bool emit, Carry &carry,
                                                BitLanes &px, uint8_t *strip, uint32_t bytesPerRow)
{
    constexpr Layout layout = layoutOf(P);
    alignas(16) static const uint8_t blank[16] = {};
    const int blocks = int(row.bits / 16), steps = int(seamOf(row.bits) / 16);
    const uint8_t *v[kLanes] = {}, *l[kLanes] = {};
    uint8_t *out[kLanes] = {};
    for (int r = 0; r < kLanes; ++r) {
        if (!live<P, Paired>(r))
            continue;
        const int p = layout.lanePlane[Paired ? r % 4 : r];
        const int block = (Paired ? r / 4 : h) * steps + g;
        const bool inRow = block >= 0 && block < blocks;
        v[r] = inRow ? row.value[p] + 16 * block : blank;
        l[r] = inRow ? limit[p] + 16 * block : blank;
        out[r] = inRow && emit ? strip + size_t(p) * bytesPerRow + 2 * block : nullptr;
    }
    gather<P, Paired>(v, l, px);
    V word = vdupq_n_s16(0);
    for (int i = 0; i < 16; ++i) {
        const int bit = Forward ? i : 15 - i;
        word = vsubq_s16(vaddq_s16(word, word),
                         diffuseBit<Forward>(px, bit, cells + (bit + 1) * kLanes, carry));
    }
    // In the row's byte order: the top byte first going forwards, the bits
    // of each byte turned round going backwards.
    const uint8x16_t bytes =
        Forward ? vrev16q_u8(vreinterpretq_u8_s16(word)) : vrbitq_u8(vreinterpretq_u8_s16(word));
    alignas(16) uint16_t lane[kLanes];
    vst1q_u16(lane, vreinterpretq_u16_u8(bytes));
    for (int r = 0; r < kLanes; ++r)
        if (live<P, Paired>(r) && out[r])
            std::memcpy(out[r], &lane[r], 2);
}

// As the SSE2 kernel's diffuseHalf; cells of kLanes errors.
template <bool Forward, int P, bool Paired>
[[gnu::always_inline]] inline void diffuseHalf(const Row &row, const uint8_t *const *limit, int h,
                                               int16_t *err, int16_t *warm, uint8_t *strip,
                                               uint32_t bytesPerRow)
{
    const int steps = int(seamOf(row.bits) / 16);
    Carry carry;
    BitLanes px;
    if (warm) {
        constexpr int blocks = int(kWarmBits / 16);
        for (int n = 0; n < blocks; ++n) {
            const int j = Forward ? n : blocks - 1 - n;
            diffuseBlock<Forward, P, Paired>(row, limit, h, Forward ? j - blocks : steps + j,
                                             warm + 16 * j * kLanes, false, carry, px, strip,
                                             bytesPerRow);
        }
        carry.at = vdupq_n_s16(0);
    }
    for (int n = 0; n < steps; ++n) {
        const int g = Forward ? n : steps - 1 - n;
        diffuseBlock<Forward, P, Paired>(row, limit, h, g, err + 16 * g * kLanes, true, carry, px,
                                         strip, bytesPerRow);
    }
    vst1q_s16(err + (Forward ? 16 * steps : 1) * kLanes, carry.at);
}

inline V cellAt(const int16_t *err, uint32_t c)
{
    return vld1q_s16(err + c * kLanes);
}
inline void addToCell(int16_t *err, uint32_t c, V x)
{
    vst1q_s16(err + c * kLanes, vaddq_s16(cellAt(err, c), x));
}
// Lanes 0-3 moved to 4-7 (up) or 4-7 to 0-3, the rest zero.
inline V lanesUp(V x)
{
    return vcombine_s16(vdup_n_s16(0), vget_low_s16(x));
}
inline V lanesDown(V x)
{
    return vcombine_s16(vget_high_s16(x), vdup_n_s16(0));
}

template <bool Forward, int P>
void diffusePaired(const Row &row, const uint8_t *const *limit, int16_t *err, uint8_t *strip,
                   uint32_t bytesPerRow)
{
    const uint32_t seam = seamOf(row.bits);
    alignas(16) int16_t warm[(kWarmBits + 2) * kLanes] = {};
    for (uint32_t j = 0; j < kWarmBits; ++j)
        if (Forward ? seam + j >= kWarmBits : j < seam)
            vst1q_s16(warm + (j + 1) * kLanes, Forward
                                                   ? lanesUp(cellAt(err, seam + j - kWarmBits + 1))
                                                   : lanesDown(cellAt(err, j + 1)));
    diffuseHalf<Forward, P, true>(row, limit, 0, err, warm, strip, bytesPerRow);
    if (Forward)
        addToCell(err, seam, lanesDown(cellAt(err, 0)));
    else
        addToCell(err, 1, lanesUp(cellAt(err, seam + 1)));
}

template <bool Forward, int P>
void diffuseInTurn(const Row &row, const uint8_t *const *limit, int16_t *err, uint8_t *strip,
                   uint32_t bytesPerRow)
{
    const uint32_t seam = seamOf(row.bits);
    const int ending = Forward ? 0 : 1;
    int16_t *const first = err + size_t(ending) * (seam + 2) * kLanes;
    int16_t *const second = err + size_t(1 - ending) * (seam + 2) * kLanes;
    alignas(16) int16_t warm[(kWarmBits + 2) * kLanes] = {};
    for (uint32_t j = 0; j < kWarmBits; ++j)
        if (Forward ? seam + j >= kWarmBits : j < seam)
            vst1q_s16(warm + (j + 1) * kLanes,
                      cellAt(first, (Forward ? seam + j - kWarmBits : j) + 1));
    diffuseHalf<Forward, P, false>(row, limit, ending, first, nullptr, strip, bytesPerRow);
    diffuseHalf<Forward, P, false>(row, limit, 1 - ending, second, warm, strip, bytesPerRow);
    addToCell(first, Forward ? seam : 1, cellAt(second, Forward ? 0 : seam + 1));
}

void diffuseNeon(const Row &row, const uint8_t *const *limit, bool forward, int16_t *err,
                 uint8_t *strip, uint32_t bytesPerRow)
{
    if (row.bits < 16)
        return;
    switch (row.planes * 2 + int(forward)) {
    case 3: diffusePaired<true, 1>(row, limit, err, strip, bytesPerRow); break;
    case 2: diffusePaired<false, 1>(row, limit, err, strip, bytesPerRow); break;
    case 7: diffusePaired<true, 3>(row, limit, err, strip, bytesPerRow); break;
    case 6: diffusePaired<false, 3>(row, limit, err, strip, bytesPerRow); break;
    case 9: diffusePaired<true, 4>(row, limit, err, strip, bytesPerRow); break;
    case 8: diffusePaired<false, 4>(row, limit, err, strip, bytesPerRow); break;
    case 13: diffuseInTurn<true, 6>(row, limit, err, strip, bytesPerRow); break;
    default: diffuseInTurn<false, 6>(row, limit, err, strip, bytesPerRow); break;
    }
}

} // namespace lanes

} // namespace
} // namespace fchost::halftone::neon

namespace fchost::halftone {
const Kernels kNeonKernels = {neon::orderNeon, neon::limitsNeon, neon::widenNeon,
                              neon::lanes::diffuseNeon};
} // namespace fchost::halftone

#endif
