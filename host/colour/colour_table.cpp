// Interpolation tables of the separation.  A pixel's three 8-bit values
// pick a cube of the 33 x 33 x 33 node grid and one of its six tetrahedra;
// the four corner nodes are weighted by the fractions (0..256) in fixed
// point.  A node holds four ink amounts as 16-bit lanes of one 64-bit word
// (two words for six planes), so one multiply weights four inks: a lane
// never exceeds 255 x 256 and the weights sum to 256, so lanes never carry.
#include "colour_separation.h"
#include "colour_table_kernels.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>

namespace fchost::colour {
namespace {

constexpr int N = InkTable::kNodes;
constexpr uint32_t kStride[3] = {N * N, N, 1};
constexpr uint64_t kHalf = 0x0080008000800080ull; // 128 in every lane

uint64_t packLanes(const double *ink, int count)
{
    uint64_t v = 0;
    for (int i = 0; i < count; ++i)
        v |= uint64_t(std::lround(std::clamp(ink[i], 0.0, 255.0))) << (16 * i);
    return v;
}

// The four corners of the tetrahedron holding a point with fractions
// fr, fg, fb (0..256) from the cube's base node, and their weights: the
// walk from the base to the far corner takes the axes from the largest
// fraction to the smallest.  Which of two equal fractions goes first only
// moves a corner of weight 0, so the order is looked up without branches.
struct Tetrahedron {
    uint32_t node[4];
    uint32_t weight[4];
};

struct AxisOrder {
    uint8_t first, second, third;
};

// By (fr >= fg) << 2 | (fg >= fb) << 1 | (fr >= fb); 1 and 6 cannot occur.
constexpr AxisOrder kOrder[8] = {{2, 1, 0}, {2, 1, 0}, {1, 2, 0}, {1, 0, 2},
                                 {2, 0, 1}, {0, 2, 1}, {0, 1, 2}, {0, 1, 2}};

inline Tetrahedron tetrahedron(uint32_t base, uint32_t fr, uint32_t fg, uint32_t fb)
{
    const uint32_t f[3] = {fr, fg, fb};
    const AxisOrder o =
        kOrder[uint32_t(fr >= fg) << 2 | uint32_t(fg >= fb) << 1 | uint32_t(fr >= fb)];
    const uint32_t f0 = f[o.first], f1 = f[o.second], f2 = f[o.third];
    const uint32_t n1 = base + kStride[o.first], n2 = n1 + kStride[o.second];
    return {{base, n1, n2, base + kStride[0] + kStride[1] + kStride[2]},
            {256 - f0, f0 - f1, f1 - f2, f2}};
}

inline uint64_t blend(const uint64_t *nodes, int groups, int g, const Tetrahedron &t)
{
    const uint64_t sum = nodes[size_t(t.node[0]) * groups + g] * t.weight[0] +
                         nodes[size_t(t.node[1]) * groups + g] * t.weight[1] +
                         nodes[size_t(t.node[2]) * groups + g] * t.weight[2] +
                         nodes[size_t(t.node[3]) * groups + g] * t.weight[3] + kHalf;
    return sum >> 8;
}

} // namespace

InkTable::InkTable(int planes, const std::function<void(const double in[3], double ink[6])> &f)
    : planes_(planes), groups_(planes > 4 ? 2 : 1)
{
    static std::atomic<uint64_t> tables{0};
    id_ = ++tables;
    nodes_.assign(size_t(N) * N * N * groups_, 0);
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j)
            for (int k = 0; k < N; ++k) {
                const double in[3] = {255.0 * i / (N - 1), 255.0 * j / (N - 1),
                                      255.0 * k / (N - 1)};
                double ink[6] = {};
                f(in, ink);
                const size_t n = (size_t(i) * N + j) * N + k;
                nodes_[n * groups_] = packLanes(ink, std::min(planes, 4));
                if (groups_ == 2)
                    nodes_[n * groups_ + 1] = packLanes(ink + 4, planes - 4);
            }
    for (int a = 0; a < 3; ++a)
        for (uint32_t v = 0; v < 256; ++v) {
            const uint32_t pos = (v * (N - 1) * 256 + 127) / 255; // node position, 8-bit fraction
            uint32_t node = pos >> 8, frac = pos & 255;
            if (node == N - 1)
                node = N - 2, frac = 256;
            axis_[a][v] = (node * kStride[a]) << 9 | frac;
        }
}

void InkTable::lookup(const uint8_t px[3], uint8_t *ink) const
{
    const uint32_t ar = axis_[0][px[0]], ag = axis_[1][px[1]], ab = axis_[2][px[2]];
    const Tetrahedron t =
        tetrahedron((ar >> 9) + (ag >> 9) + (ab >> 9), ar & 511, ag & 511, ab & 511);
    for (int g = 0; g < groups_; ++g) {
        const uint64_t v = blend(nodes_.data(), groups_, g, t);
        for (int p = 4 * g; p < std::min(planes_, 4 * g + 4); ++p)
            ink[p] = uint8_t(v >> (16 * (p - 4 * g)));
    }
}

namespace {

inline bool samePixel(const uint8_t *a, const uint8_t *b)
{
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

// The first byte of a word, in memory order, where the bits d are set.
inline uint32_t firstByteSet(uint64_t d)
{
    if constexpr (std::endian::native == std::endian::little)
        return uint32_t(std::countr_zero(d)) / 8;
    else
        return uint32_t(std::countl_zero(d)) / 8;
}

// The end of the run of pixels equal to pixel x (at least x + 1).  Sixteen
// pixels at a time, each byte against the byte of the pixel before it: the
// first that differs starts the next run.
inline uint32_t runEnd(const uint8_t *pixels, uint32_t x, uint32_t count)
{
    uint32_t e = x + 1;
    for (; e + 16 <= count; e += 16) {
        const uint8_t *q = pixels + size_t(e) * 3;
        for (uint32_t i = 0; i < 48; i += 8) {
            uint64_t a, b;
            std::memcpy(&a, q - 3 + i, 8);
            std::memcpy(&b, q + i, 8);
            if (const uint64_t d = a ^ b)
                return e + (i + firstByteSet(d)) / 3;
        }
    }
    while (e < count && samePixel(pixels + size_t(e) * 3, pixels + size_t(e - 1) * 3))
        ++e;
    return e;
}

// Pixels [x, end) of a plane row get one amount.
inline void fillRun(uint8_t *row, uint32_t x, uint32_t end, uint8_t amount)
{
    if (end - x < 16)
        for (; x < end; ++x)
            row[x] = amount;
    else
        std::memset(row + x, amount, end - x);
}

// Colours a thread looked up last in one table, direct-mapped: the rows of
// a page repeat most of their colours (an image scaled up, the greys of
// text's edges).
struct RecentColours {
    static constexpr uint32_t kSlots = 1024;
    uint64_t table = 0;                         // the id of the table they are of
    std::array<uint32_t, kSlots> key;           // 24-bit colour; above 24 bits: empty
    std::array<uint64_t, kSlots> lanes[2] = {}; // the lane groups' amounts

    static uint32_t slot(uint32_t key) { return (key * 2654435761u) >> 22; }
};

RecentColours &recentColours(uint64_t table)
{
    thread_local RecentColours recent;
    if (recent.table != table) {
        recent.key.fill(~0u);
        recent.table = table;
    }
    return recent;
}

// One row through the table, for a fixed number of planes.  Runs of equal
// pixels (paper, flat fills, text) are looked up once and filled.
template <int Planes>
void lookupRowFor(const uint64_t *nodes, const std::array<uint32_t, 256> *axis,
                  RecentColours &recent, const uint8_t *pixels, uint32_t count, uint8_t *const *ink)
{
    constexpr int groups = Planes > 4 ? 2 : 1;
    uint8_t *out[Planes];
    for (int p = 0; p < Planes; ++p)
        out[p] = ink[p];
    for (uint32_t x = 0; x < count;) {
        const uint8_t *px = pixels + size_t(x) * 3;
        const uint32_t key = uint32_t(px[0]) << 16 | uint32_t(px[1]) << 8 | px[2];
        const uint32_t slot = RecentColours::slot(key);
        if (recent.key[slot] != key) {
            const uint32_t ar = axis[0][px[0]], ag = axis[1][px[1]], ab = axis[2][px[2]];
            const Tetrahedron t =
                tetrahedron((ar >> 9) + (ag >> 9) + (ab >> 9), ar & 511, ag & 511, ab & 511);
            recent.key[slot] = key;
            recent.lanes[0][slot] = blend(nodes, groups, 0, t);
            if constexpr (groups == 2)
                recent.lanes[1][slot] = blend(nodes, groups, 1, t);
        }
        const uint64_t lo = recent.lanes[0][slot];
        const uint64_t hi = groups == 2 ? recent.lanes[1][slot] : 0;
        const uint32_t end = runEnd(pixels, x, count);
        uint8_t amount[Planes];
        for (int p = 0; p < Planes; ++p)
            amount[p] = uint8_t(p < 4 ? lo >> (16 * p) : hi >> (16 * (p - 4)));
        if (end - x <= 8 && x + 8 <= count) {
            // A short run as a whole word per plane: the bytes past it
            // belong to runs still to come, which overwrite them.
            for (int p = 0; p < Planes; ++p) {
                const uint64_t word = 0x0101010101010101ull * amount[p];
                std::memcpy(out[p] + x, &word, 8);
            }
        } else {
            for (int p = 0; p < Planes; ++p)
                fillRun(out[p], x, end, amount[p]);
        }
        x = end;
    }
}

} // namespace

namespace {

// Whether most pixels of a row differ from the pixel before them (a
// photograph), judged by 32 pixels spread over it.
bool fewRuns(const uint8_t *pixels, uint32_t count)
{
    constexpr uint32_t kSamples = 32;
    if (count < 2 * kSamples)
        return false;
    uint32_t differ = 0;
    for (uint32_t i = 0; i < kSamples; ++i) {
        const size_t x = 1 + size_t(count - 1) * i / kSamples;
        differ += !samePixel(pixels + x * 3, pixels + (x - 1) * 3);
    }
    return differ >= kSamples / 2;
}

} // namespace

void InkTable::lookupRow(const uint8_t *pixels, uint32_t count, uint8_t *const *ink) const
{
    static_assert(kNodes == detail::kTableNodes);
    // Rows of few runs eight pixels at a time with the vector kernel; the
    // rest, and every other row, through the run loop.
    uint32_t done = 0;
    if (fewRuns(pixels, count))
        done = detail::lookupRowAvx2({nodes_.data(),
                                      groups_,
                                      planes_,
                                      {axis_[0].data(), axis_[1].data(), axis_[2].data()},
                                      pixels,
                                      count,
                                      ink});
    if (done == count)
        return;
    uint8_t *rest[6];
    for (int p = 0; p < planes_; ++p)
        rest[p] = ink[p] + done;
    pixels += size_t(done) * 3;
    count -= done;
    RecentColours &recent = recentColours(id_);
    switch (planes_) {
    case 1: lookupRowFor<1>(nodes_.data(), axis_, recent, pixels, count, rest); break;
    case 4: lookupRowFor<4>(nodes_.data(), axis_, recent, pixels, count, rest); break;
    case 6: lookupRowFor<6>(nodes_.data(), axis_, recent, pixels, count, rest); break;
    default: lookupRowFor<3>(nodes_.data(), axis_, recent, pixels, count, rest); break;
    }
}

void GrayTable::lookupRow(const uint8_t *pixels, uint32_t count, uint8_t *const *out) const
{
    for (int p = 0; p < planes; ++p) {
        uint8_t *row = out[p];
        for (uint32_t x = 0; x < count; ++x)
            row[x] = ink[pixels[x]][size_t(p)];
    }
}

} // namespace fchost::colour
