// The separation table with AVX2, eight pixels at a time: the pixels'
// channels and axis entries gathered into 32-bit lanes, the tetrahedron's
// corners and weights found with minimum and maximum (which of two equal
// fractions goes first only moves a corner of weight 0), and each corner's
// node, four 16-bit ink lanes, gathered and weighted in 16-bit lanes (a lane
// never exceeds 255 x 256 + 128, so this is the scalar sum exactly).  Built
// with the target attribute, so only these functions use AVX2 and
// lookupRowAvx2 runs them only where the processor has it.
#include "colour_table_kernels.h"
#include "fc_simd.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define FCHOST_TABLE_X86 1
#include <immintrin.h>
#define FCHOST_AVX2 [[gnu::target("avx2")]]
#endif

namespace fchost::colour::detail {
namespace {

bool allowed = true;

#ifdef FCHOST_TABLE_X86

constexpr int N = kTableNodes;

// Channel c of eight pixels (24 bytes at px) in 32-bit lanes.
struct Channels {
    __m256i r, g, b;
};

// Byte k, k + 3, k + 6 and k + 9 of each half of v in 32-bit lanes.
FCHOST_AVX2 inline __m256i channel(__m256i v, char k)
{
    const __m256i m = _mm256_setr_epi8(k, -1, -1, -1, char(k + 3), -1, -1, -1, char(k + 6), -1, -1,
                                       -1, char(k + 9), -1, -1, -1, k, -1, -1, -1, char(k + 3), -1,
                                       -1, -1, char(k + 6), -1, -1, -1, char(k + 9), -1, -1, -1);
    return _mm256_shuffle_epi8(v, m);
}

FCHOST_AVX2 inline Channels loadChannels(const uint8_t *px)
{
    // Twelve bytes each, read exactly: the row may end with pixel 7.
    uint32_t c, d;
    std::memcpy(&c, px + 8, 4);
    std::memcpy(&d, px + 20, 4);
    const __m128i lo =
        _mm_insert_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(px)), int(c), 2);
    const __m128i hi =
        _mm_insert_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(px + 12)), int(d), 2);
    const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
    return {channel(v, 0), channel(v, 1), channel(v, 2)};
}

// The four corners (node numbers) and weights of eight pixels.
struct Corners {
    __m256i node[4], weight[4];
};

FCHOST_AVX2 inline Corners corners(const TableRow &row, const Channels &ch)
{
    const __m256i ar = _mm256_i32gather_epi32(reinterpret_cast<const int *>(row.axis[0]), ch.r, 4);
    const __m256i ag = _mm256_i32gather_epi32(reinterpret_cast<const int *>(row.axis[1]), ch.g, 4);
    const __m256i ab = _mm256_i32gather_epi32(reinterpret_cast<const int *>(row.axis[2]), ch.b, 4);
    const __m256i base =
        _mm256_add_epi32(_mm256_add_epi32(_mm256_srli_epi32(ar, 9), _mm256_srli_epi32(ag, 9)),
                         _mm256_srli_epi32(ab, 9));
    const __m256i frac = _mm256_set1_epi32(511);
    const __m256i fr = _mm256_and_si256(ar, frac), fg = _mm256_and_si256(ag, frac),
                  fb = _mm256_and_si256(ab, frac);
    const __m256i f0 = _mm256_max_epi32(fr, _mm256_max_epi32(fg, fb));
    const __m256i f2 = _mm256_min_epi32(fr, _mm256_min_epi32(fg, fb));
    const __m256i f1 =
        _mm256_sub_epi32(_mm256_add_epi32(fr, _mm256_add_epi32(fg, fb)), _mm256_add_epi32(f0, f2));
    const __m256i sr = _mm256_set1_epi32(N * N), sg = _mm256_set1_epi32(N),
                  sb = _mm256_set1_epi32(1);
    // The stride of the axis with the largest fraction, and of the smallest.
    const __m256i first = _mm256_blendv_epi8(_mm256_blendv_epi8(sb, sg, _mm256_cmpeq_epi32(fg, f0)),
                                             sr, _mm256_cmpeq_epi32(fr, f0));
    const __m256i last = _mm256_blendv_epi8(_mm256_blendv_epi8(sb, sg, _mm256_cmpeq_epi32(fg, f2)),
                                            sr, _mm256_cmpeq_epi32(fr, f2));
    const __m256i far = _mm256_add_epi32(base, _mm256_set1_epi32(N * N + N + 1));
    Corners c;
    c.node[0] = base;
    c.node[1] = _mm256_add_epi32(base, first);
    c.node[2] = _mm256_sub_epi32(far, last);
    c.node[3] = far;
    c.weight[0] = _mm256_sub_epi32(_mm256_set1_epi32(256), f0);
    c.weight[1] = _mm256_sub_epi32(f0, f1);
    c.weight[2] = _mm256_sub_epi32(f1, f2);
    c.weight[3] = f2;
    return c;
}

// A weight in each 16-bit lane of the 64-bit lane of its pixel.
FCHOST_AVX2 inline __m256i spread(__m128i w)
{
    __m256i v = _mm256_cvtepu32_epi64(w);
    v = _mm256_or_si256(v, _mm256_slli_epi64(v, 16));
    return _mm256_or_si256(v, _mm256_slli_epi64(v, 32));
}

// Lane group g of eight pixels: their four ink amounts each as bytes,
// plane by plane (eight bytes a plane) in the four 64-bit lanes.
FCHOST_AVX2 inline __m256i blendGroup(const TableRow &row, const Corners &c, int g)
{
    // Pixels 0, 1, 4, 5 in one register and 2, 3, 6, 7 in the other, so that
    // packing them puts pixels 0 .. 3 in the low half and 4 .. 7 in the high.
    const __m256i order = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
    const __m256i groups = _mm256_set1_epi32(row.groups), lane = _mm256_set1_epi32(g);
    const long long *nodes = reinterpret_cast<const long long *>(row.nodes);
    __m256i sumA = _mm256_set1_epi16(128), sumB = sumA;
    for (int k = 0; k < 4; ++k) {
        const __m256i n = _mm256_permutevar8x32_epi32(
            _mm256_add_epi32(_mm256_mullo_epi32(c.node[k], groups), lane), order);
        const __m256i w = _mm256_permutevar8x32_epi32(c.weight[k], order);
        const __m256i nodeA = _mm256_i32gather_epi64(nodes, _mm256_castsi256_si128(n), 8);
        const __m256i nodeB = _mm256_i32gather_epi64(nodes, _mm256_extracti128_si256(n, 1), 8);
        sumA = _mm256_add_epi16(sumA, _mm256_mullo_epi16(nodeA, spread(_mm256_castsi256_si128(w))));
        sumB = _mm256_add_epi16(sumB,
                                _mm256_mullo_epi16(nodeB, spread(_mm256_extracti128_si256(w, 1))));
    }
    const __m256i bytes =
        _mm256_packus_epi16(_mm256_srli_epi16(sumA, 8), _mm256_srli_epi16(sumB, 8));
    const __m256i byPlane = _mm256_shuffle_epi8(
        bytes, _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12,
                                1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
    return _mm256_permutevar8x32_epi32(byPlane, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

FCHOST_AVX2 void lookup8(const TableRow &row, uint32_t x)
{
    const Corners c = corners(row, loadChannels(row.pixels + size_t(x) * 3));
    for (int g = 0; g < row.groups; ++g) {
        alignas(32) uint64_t planes[4];
        _mm256_store_si256(reinterpret_cast<__m256i *>(planes), blendGroup(row, c, g));
        for (int p = 4 * g; p < std::min(row.planes, 4 * g + 4); ++p)
            std::memcpy(row.ink[p] + x, &planes[p - 4 * g], 8);
    }
}

FCHOST_AVX2 uint32_t rowAvx2(const TableRow &row)
{
    uint32_t x = 0;
    for (; x + 8 <= row.count; x += 8)
        lookup8(row, x);
    return x;
}

#endif

uint32_t lookupRowNone(const TableRow &)
{
    return 0;
}

// The table's row kernels, best first (fc_simd.h); the portable loop in
// InkTable::lookupRow does whatever they leave.
using RowKernel = fcsimd::Kernel<uint32_t (*)(const TableRow &)>;
const RowKernel kRowKernels[] = {
#ifdef FCHOST_TABLE_X86
    {fcsimd::Isa::Avx2, rowAvx2},
#endif
    {fcsimd::Isa::Portable, lookupRowNone},
};

} // namespace

uint32_t lookupRowAvx2(const TableRow &row)
{
    static const RowKernel &chosen = fcsimd::pick(kRowKernels);
    return allowed ? chosen.fn(row) : 0;
}

void allowTableAvx2(bool allow)
{
    allowed = allow;
}

} // namespace fchost::colour::detail
