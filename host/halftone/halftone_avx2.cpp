// The halftoner's AVX2 kernels: ordered dither and the diffusion limits on
// 32 bits of a plane row at once (a row's last 16 bits as in the SSE2
// kernels), and error diffusion with the row's two halves in the two
// halves of each register.  Built with the target attribute, so only this
// file's functions use AVX2 and the dispatcher calls them only where the
// processor has it.
#include "halftone_sse2.h"

#ifdef FCHOST_HALFTONE_X86

#include <immintrin.h>

#include <cstring>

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

// Error diffusion with the row's two halves in the two 128-bit halves of
// each register, so that six planes too run both halves side by side: the
// SSE2 kernel's steps (halftone_sse2.h) at twice the width.
namespace wide {

// Sixteen bits of both halves: value[j] and rel[j] hold bit j of each half
// (half 0 in the low 128 bits), plane lanePlane[k] in lane k of its half.
struct BitLanes {
    __m256i value[16];
    __m256i rel[16];
};

template <int P>
FCHOST_AVX2 [[gnu::always_inline]] inline void transpose8(const __m256i *row, __m256i out[8])
{
    const __m256i zero = _mm256_setzero_si256();
    __m256i a[8];
#pragma GCC unroll 8
    for (int q = 0; q < 4; ++q) {
        if (2 * q >= P) {
            a[2 * q] = a[2 * q + 1] = zero;
            continue;
        }
        const __m256i odd = 2 * q + 1 < P ? row[2 * q + 1] : zero;
        a[2 * q] = _mm256_unpacklo_epi16(row[2 * q], odd);
        a[2 * q + 1] = _mm256_unpackhi_epi16(row[2 * q], odd);
    }
    __m256i b[8];
#pragma GCC unroll 8
    for (int s = 0; s < 2; ++s)
#pragma GCC unroll 8
        for (int h = 0; h < 2; ++h) {
            if (4 * s >= P) {
                b[4 * s + 2 * h] = b[4 * s + 2 * h + 1] = zero;
                continue;
            }
            const __m256i lo = a[4 * s + h], hi = a[4 * s + 2 + h];
            b[4 * s + 2 * h] = _mm256_unpacklo_epi32(lo, hi);
            b[4 * s + 2 * h + 1] = _mm256_unpackhi_epi32(lo, hi);
        }
#pragma GCC unroll 8
    for (int i = 0; i < 4; ++i) {
        out[2 * i] = _mm256_unpacklo_epi64(b[i], b[4 + i]);
        out[2 * i + 1] = _mm256_unpackhi_epi64(b[i], b[4 + i]);
    }
}

// 16 bytes at lo in the low half, 16 at hi in the high half.
FCHOST_AVX2 [[gnu::always_inline]] inline __m256i loadHalves(const uint8_t *lo, const uint8_t *hi)
{
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(lo))),
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(hi)), 1);
}

// The lanes of a block of each half: values[h][k], limits[h][k] the 16 ink
// values and limits of plane lanePlane[k] in half h.
template <int P>
FCHOST_AVX2 [[gnu::always_inline]] inline void gather(const uint8_t *const (*values)[kMaxPlanes],
                                                      const uint8_t *const (*limits)[kMaxPlanes],
                                                      BitLanes &px)
{
    const __m256i zero = _mm256_setzero_si256(), full = _mm256_set1_epi8(-1);
    const __m256i mark = _mm256_set1_epi8(char(kMark));
    __m256i value[2][P], rel[2][P];
#pragma GCC unroll 8
    for (int k = 0; k < P; ++k) {
        const __m256i v = loadHalves(values[0][k], values[1][k]);
        const __m256i l = loadHalves(limits[0][k], limits[1][k]);
        const __m256i always = _mm256_cmpeq_epi8(v, full);
        const __m256i marked =
            _mm256_and_si256(_mm256_or_si256(always, _mm256_cmpeq_epi8(v, zero)), mark);
        const __m256i vlo = _mm256_unpacklo_epi8(v, marked), vhi = _mm256_unpackhi_epi8(v, marked);
        value[0][k] = _mm256_slli_epi16(vlo, 4);
        value[1][k] = _mm256_slli_epi16(vhi, 4);
        rel[0][k] = _mm256_slli_epi16(_mm256_sub_epi16(_mm256_unpacklo_epi8(l, zero), vlo), 4);
        rel[1][k] = _mm256_slli_epi16(_mm256_sub_epi16(_mm256_unpackhi_epi8(l, zero), vhi), 4);
    }
#pragma GCC unroll 8
    for (int h = 0; h < 2; ++h) {
        transpose8<P>(value[h], px.value + 8 * h);
        transpose8<P>(rel[h], px.rel + 8 * h);
    }
}

struct Carry {
    __m256i ahead;
    __m256i at;
};

// One bit of every lane of both halves, as lanes::diffuseBit.
template <bool Forward>
FCHOST_AVX2 [[gnu::always_inline]] inline __m256i diffuseBit(const BitLanes &px, int j,
                                                             __m256i *err, Carry &c)
{
    constexpr int dir = Forward ? 1 : -1;
    const __m256i below = _mm256_loadu_si256(err);
    const __m256i base = _mm256_add_epi16(px.value[j], below);
    const __m256i rel = _mm256_sub_epi16(px.rel[j], below);
    const __m256i keep = _mm256_cmpgt_epi16(px.value[j], _mm256_setzero_si256());
    const __m256i t = _mm256_add_epi16(base, c.ahead);
    const __m256i dot = _mm256_cmpgt_epi16(c.ahead, rel);
    const __m256i e = _mm256_sub_epi16(_mm256_and_si256(t, keep),
                                       _mm256_and_si256(dot, _mm256_set1_epi16(kFullDot)));
    c.ahead = _mm256_srai_epi16(e, 1);
    const __m256i rest = _mm256_sub_epi16(e, c.ahead);
    const __m256i behind = _mm256_srai_epi16(rest, 1);
    _mm256_storeu_si256(err - dir, _mm256_add_epi16(c.at, behind));
    c.at = _mm256_sub_epi16(rest, behind);
    return dot;
}

// The bits of each byte in the opposite order.
FCHOST_AVX2 [[gnu::always_inline]] inline __m256i reverseBitsOfBytes(__m256i x)
{
    // Nibbles reversed, each table in both halves.
    const __m256i low =
        _mm256_setr_epi8(0x00, 0x80, 0x40, 0xC0, 0x20, 0xA0, 0x60, 0xE0, 0x10, 0x90, 0x50, 0xD0,
                         0x30, 0xB0, 0x70, 0xF0, 0x00, 0x80, 0x40, 0xC0, 0x20, 0xA0, 0x60, 0xE0,
                         0x10, 0x90, 0x50, 0xD0, 0x30, 0xB0, 0x70, 0xF0);
    const __m256i high = _mm256_srli_epi16(low, 4);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    return _mm256_or_si256(
        _mm256_shuffle_epi8(low, _mm256_and_si256(x, nibble)),
        _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble)));
}

// Store 16 dot bits of each lane (lane k of each half of word, the first
// bit of the group in the top bit, or in the bottom bit going backwards) as
// the two bytes at out[h][k], where there are any.
template <bool Forward, int P>
FCHOST_AVX2 [[gnu::always_inline]] inline void storeWords(__m256i word,
                                                          uint8_t *const (*out)[kMaxPlanes])
{
    // As bytes in the row's order: the top byte first going forwards, the
    // bits of each byte turned round going backwards.
    const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1,
                                          0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    const __m256i bytes = Forward ? _mm256_shuffle_epi8(word, swap) : reverseBitsOfBytes(word);
    alignas(32) uint16_t lane[2 * kLanes];
    _mm256_store_si256(reinterpret_cast<__m256i *>(lane), bytes);
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h)
#pragma GCC unroll 8
        for (int k = 0; k < P; ++k)
            if (out[h][k])
                std::memcpy(out[h][k], &lane[kLanes * h + k], 2);
}

// One block of both halves: local block g of each (-1 and steps are the
// blocks beyond the half's ends, blank beyond the row's), the error cell of
// its bit j at cells + j + 1.  Dots are stored if emit.
template <bool Forward, int P, bool Edge = true>
FCHOST_AVX2 [[gnu::always_inline]] inline void
diffuseBlock(const Row &row, const uint8_t *const *limit, int g, __m256i *cells, bool emit,
             Carry &carry, BitLanes &px, uint8_t *strip, uint32_t bytesPerRow)
{
    constexpr Layout layout = layoutOf(P);
    alignas(16) static const uint8_t blank[16] = {};
    const int blocks = int(row.bits / 16), steps = int(seamOf(row.bits) / 16);
    const uint8_t *v[2][kMaxPlanes], *l[2][kMaxPlanes];
    uint8_t *out[2][kMaxPlanes];
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
        const int block = h * steps + g;
        // Away from the edges (Edge false) both blocks are in the row.
        const bool inRow = !Edge || (block >= 0 && block < blocks);
#pragma GCC unroll 8
        for (int k = 0; k < P; ++k) {
            const int p = layout.lanePlane[k];
            v[h][k] = inRow ? row.value[p] + 16 * block : blank;
            l[h][k] = inRow ? limit[p] + 16 * block : blank;
            out[h][k] = inRow && emit ? strip + size_t(p) * bytesPerRow + 2 * block : nullptr;
        }
    }
    gather<P>(v, l, px);
    __m256i word = _mm256_setzero_si256();
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) {
        const int bit = Forward ? i : 15 - i;
        const __m256i dot = diffuseBit<Forward>(px, bit, cells + bit + 1, carry);
        const __m256i solid = _mm256_cmpeq_epi16(px.value[bit], _mm256_set1_epi16(kSolidValue));
        word = _mm256_sub_epi16(_mm256_add_epi16(word, word), _mm256_or_si256(dot, solid));
    }
    storeWords<Forward, P>(word, out);
}

// Both halves of the row in one pass; err holds seamOf(bits) + 2 cells of
// both halves' lanes.  The half that starts at the seam (the high one
// forwards, the low one backwards) first takes up the chain over the
// kWarmBits bits beyond it, against their cells as they were before the
// row.
template <bool Forward, int P>
FCHOST_AVX2 [[gnu::always_inline]] inline void
diffuseHalves(const Row &row, const uint8_t *const *limit, __m256i *err, uint8_t *strip,
              uint32_t bytesPerRow)
{
    const int seam = int(seamOf(row.bits)), steps = seam / 16;
    // Moved to the other 128-bit half, the one left empty.
    constexpr int up = 0x08, down = 0x81;
    __m256i warm[kWarmBits + 2];
    for (int j = 0; j < int(kWarmBits) + 2; ++j)
        warm[j] = _mm256_setzero_si256();
    for (int j = 0; j < int(kWarmBits); ++j)
        if (Forward ? seam + j >= int(kWarmBits) : j < seam) {
            const __m256i cell =
                _mm256_loadu_si256(err + (Forward ? seam + j - int(kWarmBits) : j) + 1);
            warm[j + 1] = _mm256_permute2x128_si256(cell, cell, Forward ? up : down);
        }
    Carry carry = {_mm256_setzero_si256(), _mm256_setzero_si256()};
    BitLanes px;
    constexpr int warmBlocks = int(kWarmBits / 16);
    for (int n = 0; n < warmBlocks; ++n) {
        const int j = Forward ? n : warmBlocks - 1 - n;
        diffuseBlock<Forward, P>(row, limit, Forward ? j - warmBlocks : steps + j, warm + 16 * j,
                                 false, carry, px, strip, bytesPerRow);
    }
    carry.at = _mm256_setzero_si256();
    for (int n = 0; n < steps; ++n) {
        const int g = Forward ? n : steps - 1 - n;
        if (g == steps - 1)
            diffuseBlock<Forward, P>(row, limit, g, err + 16 * g, true, carry, px, strip,
                                     bytesPerRow);
        else
            diffuseBlock<Forward, P, false>(row, limit, g, err + 16 * g, true, carry, px, strip,
                                            bytesPerRow);
    }
    _mm256_storeu_si256(err + (Forward ? 16 * steps : 1), carry.at);
    // The error behind the starting half's first bit, to the other's last.
    __m256i *const last = err + (Forward ? seam : 1);
    const __m256i behind = _mm256_loadu_si256(err + (Forward ? 0 : seam + 1));
    _mm256_storeu_si256(
        last, _mm256_add_epi16(_mm256_loadu_si256(last),
                               _mm256_permute2x128_si256(behind, behind, Forward ? down : up)));
}

FCHOST_AVX2 void diffuseAvx2(const Row &row, const uint8_t *const *limit, bool forward,
                             int16_t *err, uint8_t *strip, uint32_t bytesPerRow)
{
    if (row.planes == 1) {
        // Two lanes: the SSE2 steps, in this set's encoding.
        sse2::lanes::diffuseRow(row, limit, forward, err, strip, bytesPerRow);
        return;
    }
    if (row.bits < 16)
        return;
    __m256i *e = reinterpret_cast<__m256i *>(err);
    switch (row.planes * 2 + int(forward)) {
    case 7: diffuseHalves<true, 3>(row, limit, e, strip, bytesPerRow); break;
    case 6: diffuseHalves<false, 3>(row, limit, e, strip, bytesPerRow); break;
    case 9: diffuseHalves<true, 4>(row, limit, e, strip, bytesPerRow); break;
    case 8: diffuseHalves<false, 4>(row, limit, e, strip, bytesPerRow); break;
    case 13: diffuseHalves<true, 6>(row, limit, e, strip, bytesPerRow); break;
    default: diffuseHalves<false, 6>(row, limit, e, strip, bytesPerRow); break;
    }
}

} // namespace wide

} // namespace
} // namespace fchost::halftone::avx2

namespace fchost::halftone {
const Kernels kAvx2Kernels = {avx2::orderAvx2, avx2::limitsAvx2, sse2::widen,
                              avx2::wide::diffuseAvx2};
}

#endif
