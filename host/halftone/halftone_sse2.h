// halftone_sse2.h - SSE2 pieces of the halftoner's kernels, shared by the
// SSE2 kernels and the AVX2 ones (which fall back to them for a row's last
// 16 bits and share their error diffusion's marks), and the SSE2 error
// diffusion.  Not part of the host library's API.
#ifndef FCHOST_HALFTONE_SSE2_H
#define FCHOST_HALFTONE_SSE2_H

#include "halftone_kernels.h"

#ifdef FCHOST_HALFTONE_X86

#include <emmintrin.h>

#include <array>
#include <cstring>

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

// The error diffusion of three to six planes: the planes of a bit, and of
// both halves of the row where they fit, side by side in the eight 16-bit
// lanes of one register and through the chain from bit to bit together.
namespace lanes {

// The lanes of a register: see live in halftone_kernels.h.

// Sixteen bits of the lanes, turned round for the chain: value[j] and rel[j]
// hold bit j of each lane's plane.  value is the ink in 16ths of a step, and
// far below zero for ink 0 and 255; rel is the limit in 16ths less that
// value, so the error that reaches a bit must exceed rel less the error from
// the row above for a dot.  Ink 0 and 255 are thus never dotted by the chain
// and drop their error (their value is not positive); ink 255, whose value
// is kSolidValue, takes its dots whatever the chain says.
struct BitLanes {
    __m128i value[16];
    __m128i rel[16];
};

// kMark and kSolidValue: see halftone_kernels.h.

// Eight 16-bit lanes of eight rows (the rows of no lane taken as zero),
// transposed: out[i] holds lane i of every row, row r in lane r.
template <int P, bool Paired>
[[gnu::always_inline]] inline void transpose8(const __m128i *row, __m128i out[8])
{
    const __m128i zero = _mm_setzero_si128();
    const auto at = [&](int r) { return live<P, Paired>(r) ? row[r] : zero; };
    // a[2q + h]: lanes 4h..4h+3 of rows 2q, 2q + 1 in pairs.
    __m128i a[8];
#pragma GCC unroll 8
    for (int q = 0; q < 4; ++q) {
        if (!live<P, Paired>(2 * q)) {
            a[2 * q] = a[2 * q + 1] = zero;
            continue;
        }
        a[2 * q] = _mm_unpacklo_epi16(at(2 * q), at(2 * q + 1));
        a[2 * q + 1] = _mm_unpackhi_epi16(at(2 * q), at(2 * q + 1));
    }
    // b[4s + 2h + u]: lanes 4h + 2u, 4h + 2u + 1 of rows 4s..4s+3.
    __m128i b[8];
#pragma GCC unroll 8
    for (int s = 0; s < 2; ++s)
#pragma GCC unroll 8
        for (int h = 0; h < 2; ++h) {
            if (!live<P, Paired>(4 * s)) {
                b[4 * s + 2 * h] = b[4 * s + 2 * h + 1] = zero;
                continue;
            }
            const __m128i lo = a[4 * s + h], hi = a[4 * s + 2 + h];
            b[4 * s + 2 * h] = _mm_unpacklo_epi32(lo, hi);
            b[4 * s + 2 * h + 1] = _mm_unpackhi_epi32(lo, hi);
        }
#pragma GCC unroll 8
    for (int i = 0; i < 4; ++i) {
        out[2 * i] = _mm_unpacklo_epi64(b[i], b[4 + i]);
        out[2 * i + 1] = _mm_unpackhi_epi64(b[i], b[4 + i]);
    }
}

// The lanes of a block: source[r] and limits[r] the 16 ink values and
// limits of lane r's plane.
template <int P, bool Paired>
[[gnu::always_inline]] inline void gather(const uint8_t *const *values,
                                          const uint8_t *const *limits, BitLanes &px)
{
    const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi8(-1);
    const __m128i mark = _mm_set1_epi8(char(kMark));
    __m128i value[2][kLanes], rel[2][kLanes];
#pragma GCC unroll 8
    for (int r = 0; r < kLanes; ++r) {
        if (!live<P, Paired>(r))
            continue;
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(values[r]));
        const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i *>(limits[r]));
        const __m128i always = _mm_cmpeq_epi8(v, full);
        const __m128i marked = _mm_and_si128(_mm_or_si128(always, _mm_cmpeq_epi8(v, zero)), mark);
        const __m128i vlo = _mm_unpacklo_epi8(v, marked), vhi = _mm_unpackhi_epi8(v, marked);
        value[0][r] = _mm_slli_epi16(vlo, 4);
        value[1][r] = _mm_slli_epi16(vhi, 4);
        rel[0][r] = _mm_slli_epi16(_mm_sub_epi16(_mm_unpacklo_epi8(l, zero), vlo), 4);
        rel[1][r] = _mm_slli_epi16(_mm_sub_epi16(_mm_unpackhi_epi8(l, zero), vhi), 4);
    }
#pragma GCC unroll 8
    for (int h = 0; h < 2; ++h) {
        transpose8<P, Paired>(value[h], px.value + 8 * h);
        transpose8<P, Paired>(rel[h], px.rel + 8 * h);
    }
}

// Error carried along the row: to the next bit, and to the next row's cell
// at the current bit.
struct Carry {
    __m128i ahead = _mm_setzero_si128();
    __m128i at = _mm_setzero_si128();
};

// One bit of every lane; err points at its error cell.  Returns the dot
// mask (all ones where the chain lays a dot).
template <bool Forward>
[[gnu::always_inline]] inline __m128i diffuseBit(const BitLanes &px, int j, __m128i *err, Carry &c)
{
    constexpr int dir = Forward ? 1 : -1;
    // Only the error from the previous bit is on the chain from bit to bit:
    // compare it, then add, mask and halve.
    const __m128i below = _mm_loadu_si128(err);
    const __m128i base = _mm_add_epi16(px.value[j], below);
    const __m128i rel = _mm_sub_epi16(px.rel[j], below);
    const __m128i keep = _mm_cmpgt_epi16(px.value[j], _mm_setzero_si128());
    const __m128i t = _mm_add_epi16(base, c.ahead);
    const __m128i dot = _mm_cmpgt_epi16(c.ahead, rel);
    // The error (none for ink 0 and 255), half of it, rounded down, to the
    // next bit; a quarter below, a quarter behind.
    const __m128i e =
        _mm_sub_epi16(_mm_and_si128(t, keep), _mm_and_si128(dot, _mm_set1_epi16(kFullDot)));
    c.ahead = _mm_srai_epi16(e, 1);
    const __m128i rest = _mm_sub_epi16(e, c.ahead);
    const __m128i behind = _mm_srai_epi16(rest, 1);
    _mm_storeu_si128(err - dir, _mm_add_epi16(c.at, behind));
    c.at = _mm_sub_epi16(rest, behind);
    return dot;
}

// The bits of each byte in the opposite order.
[[gnu::always_inline]] inline __m128i reverseBitsOfBytes(__m128i x)
{
    const auto swap = [](__m128i v, int shift, int16_t mask) {
        const __m128i m = _mm_set1_epi16(mask);
        return _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, shift), m),
                            _mm_slli_epi16(_mm_and_si128(v, m), shift));
    };
    return swap(swap(swap(x, 1, 0x5555), 2, 0x3333), 4, 0x0F0F);
}

// Store 16 dot bits of each lane (lane r of word, the first bit of the group
// in the top bit, or in the bottom bit going backwards) as the two bytes at
// out[r], where there are any.
template <bool Forward, int P, bool Paired>
[[gnu::always_inline]] inline void storeWords(__m128i word, uint8_t *const *out)
{
    // As bytes in the row's order: the top byte first going forwards, the
    // bits of each byte turned round going backwards.
    const __m128i bytes = Forward ? _mm_or_si128(_mm_slli_epi16(word, 8), _mm_srli_epi16(word, 8))
                                  : reverseBitsOfBytes(word);
    alignas(16) uint16_t lane[kLanes];
    _mm_store_si128(reinterpret_cast<__m128i *>(lane), bytes);
#pragma GCC unroll 8
    for (int r = 0; r < kLanes; ++r)
        if (live<P, Paired>(r) && out[r])
            std::memcpy(out[r], &lane[r], 2);
}

// One block of every lane: local block g of the lane's half (-1 and steps
// are the blocks beyond the half's ends, blank beyond the row's), the
// error cell of its bit j at cells + j + 1.  Dots are stored if emit.
template <bool Forward, int P, bool Paired, bool Edge = true>
[[gnu::always_inline]] inline void diffuseBlock(const Row &row, const uint8_t *const *limit, int h,
                                                int g, __m128i *cells, bool emit, Carry &carry,
                                                BitLanes &px, uint8_t *strip, uint32_t bytesPerRow)
{
    constexpr Layout layout = layoutOf(P);
    alignas(16) static const uint8_t blank[16] = {};
    const int blocks = int(row.bits / 16), steps = int(seamOf(row.bits) / 16);
    const uint8_t *v[kLanes] = {}, *l[kLanes] = {};
    uint8_t *out[kLanes] = {};
#pragma GCC unroll 8
    for (int r = 0; r < kLanes; ++r) {
        if (!live<P, Paired>(r))
            continue;
        const int p = layout.lanePlane[Paired ? r % 4 : r];
        const int block = (Paired ? r / 4 : h) * steps + g;
        // Away from the edges (Edge false) every block is in the row.
        const bool inRow = !Edge || (block >= 0 && block < blocks);
        v[r] = inRow ? row.value[p] + 16 * block : blank;
        l[r] = inRow ? limit[p] + 16 * block : blank;
        out[r] = inRow && emit ? strip + size_t(p) * bytesPerRow + 2 * block : nullptr;
    }
    gather<P, Paired>(v, l, px);
    __m128i word = _mm_setzero_si128();
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) {
        const int bit = Forward ? i : 15 - i;
        const __m128i dot = diffuseBit<Forward>(px, bit, cells + bit + 1, carry);
        const __m128i solid = _mm_cmpeq_epi16(px.value[bit], _mm_set1_epi16(kSolidValue));
        word = _mm_sub_epi16(_mm_add_epi16(word, word), _mm_or_si128(dot, solid));
    }
    storeWords<Forward, P, Paired>(word, out);
}

// Half h of the row (Paired: both halves, half 0 in lanes 0-3), its error
// cells at err: a cell per bit of the half and one beyond each end.  A half
// shorter than seamOf(bits) reads blank blocks past the row's end.  With
// warm (the cells of the kWarmBits bits beyond the seam from cell 1 on, in
// the lanes of the half that starts there) that half first takes up the
// chain over those bits.
template <bool Forward, int P, bool Paired>
[[gnu::always_inline]] inline void diffuseHalf(const Row &row, const uint8_t *const *limit, int h,
                                               __m128i *err, __m128i *warm, uint8_t *strip,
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
                                             warm + 16 * j, false, carry, px, strip, bytesPerRow);
        }
        carry.at = _mm_setzero_si128();
    }
    for (int n = 0; n < steps; ++n) {
        const int g = Forward ? n : steps - 1 - n;
        if (g == steps - 1)
            diffuseBlock<Forward, P, Paired>(row, limit, h, g, err + 16 * g, true, carry, px, strip,
                                             bytesPerRow);
        else
            diffuseBlock<Forward, P, Paired, false>(row, limit, h, g, err + 16 * g, true, carry, px,
                                                    strip, bytesPerRow);
    }
    _mm_storeu_si128(err + (Forward ? 16 * steps : 1), carry.at);
}

// Both halves of the row side by side, half 0 in lanes 0-3, err holding
// seamOf(bits) + 2 cells.
template <bool Forward, int P>
[[gnu::always_inline]] inline void diffusePaired(const Row &row, const uint8_t *const *limit,
                                                 __m128i *err, uint8_t *strip, uint32_t bytesPerRow)
{
    const uint32_t seam = seamOf(row.bits);
    // The warm-up's cells, from the other half's lanes into those of the
    // half that starts at the seam (4-7 forwards, 0-3 backwards).
    alignas(16) __m128i warm[kWarmBits + 2] = {};
    for (uint32_t j = 0; j < kWarmBits; ++j)
        if (Forward ? seam + j >= kWarmBits : j < seam)
            warm[j + 1] = Forward ? _mm_slli_si128(err[seam + j - kWarmBits + 1], 8)
                                  : _mm_srli_si128(err[j + 1], 8);
    diffuseHalf<Forward, P, true>(row, limit, 0, err, warm, strip, bytesPerRow);
    // The error behind the starting half's first bit, to the other's last.
    if (Forward)
        err[seam] = _mm_add_epi16(err[seam], _mm_srli_si128(err[0], 8));
    else
        err[1] = _mm_add_epi16(err[1], _mm_slli_si128(err[seam + 1], 8));
}

// The halves one after the other, each in all lanes: half h's cells at
// err + h * (seamOf(bits) + 2).
template <bool Forward, int P>
[[gnu::always_inline]] inline void diffuseInTurn(const Row &row, const uint8_t *const *limit,
                                                 __m128i *err, uint8_t *strip, uint32_t bytesPerRow)
{
    const uint32_t seam = seamOf(row.bits);
    const int ending = Forward ? 0 : 1;
    __m128i *const first = err + ending * (seam + 2), *const second =
                                                          err + (1 - ending) * (seam + 2);
    alignas(16) __m128i warm[kWarmBits + 2] = {};
    for (uint32_t j = 0; j < kWarmBits; ++j)
        if (Forward ? seam + j >= kWarmBits : j < seam)
            warm[j + 1] = first[(Forward ? seam + j - kWarmBits : j) + 1];
    diffuseHalf<Forward, P, false>(row, limit, ending, first, nullptr, strip, bytesPerRow);
    diffuseHalf<Forward, P, false>(row, limit, 1 - ending, second, warm, strip, bytesPerRow);
    __m128i &last = first[Forward ? seam : 1];
    last = _mm_add_epi16(last, second[Forward ? 0 : seam + 1]);
}

// A row's error diffusion, inlined into each kernel set that shares it so
// that it is compiled for that set's instructions.  Up to four planes run
// both halves of the row side by side (one plane too: two chains a step
// beat one scalar chain); six planes one half after the other.
[[gnu::always_inline]] inline void diffuseRow(const Row &row, const uint8_t *const *limit,
                                              bool forward, int16_t *err, uint8_t *strip,
                                              uint32_t bytesPerRow)
{
    if (row.bits < 16)
        return;
    __m128i *e = reinterpret_cast<__m128i *>(err);
    switch (row.planes * 2 + int(forward)) {
    case 3: diffusePaired<true, 1>(row, limit, e, strip, bytesPerRow); break;
    case 2: diffusePaired<false, 1>(row, limit, e, strip, bytesPerRow); break;
    case 7: diffusePaired<true, 3>(row, limit, e, strip, bytesPerRow); break;
    case 6: diffusePaired<false, 3>(row, limit, e, strip, bytesPerRow); break;
    case 9: diffusePaired<true, 4>(row, limit, e, strip, bytesPerRow); break;
    case 8: diffusePaired<false, 4>(row, limit, e, strip, bytesPerRow); break;
    case 13: diffuseInTurn<true, 6>(row, limit, e, strip, bytesPerRow); break;
    default: diffuseInTurn<false, 6>(row, limit, e, strip, bytesPerRow); break;
    }
}

} // namespace lanes

void widen(const uint8_t *in, uint32_t count, uint8_t *out);

void diffuse(const Row &row, const uint8_t *const *limit, bool forward, int16_t *err,
             uint8_t *strip, uint32_t bytesPerRow);

} // namespace fchost::halftone::sse2

#endif
#endif /* FCHOST_HALFTONE_SSE2_H */
