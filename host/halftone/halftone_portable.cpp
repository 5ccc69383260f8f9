// The halftoner's portable kernels: the reference every vector kernel
// matches bit for bit.
#include "halftone_kernels.h"

namespace fchost::halftone {
namespace {

// Whether the first chain stays unturned at bit x (see Layout::stackDark).
bool stacksDark(const Row &row, const Layout &layout, uint32_t x)
{
    bool dark = layout.stackDark;
    for (int k = 0; k < layout.chainPlanes; ++k)
        dark = dark && row.value[layout.lanePlane[k]][x] >= 128;
    return dark;
}

// Calls f(plane, x, r) for every plane and bit, r the plane's mask value
// after the chain's rotation (as error diffusion turns it, Diffusion).
template <bool Diffusion, typename F> void forEachRotated(const Row &row, F f)
{
    const Layout layout = layoutOf(row.planes);
    for (uint32_t x = 0; x < row.bits; ++x) {
        const bool unturned = Diffusion && stacksDark(row, layout, x);
        unsigned used = 0;
        for (int k = 0; k < row.planes; ++k) {
            const int p = layout.lanePlane[k];
            if (k == layout.chainPlanes)
                used = 0;
            const unsigned turn = unturned && k < layout.chainPlanes ? 0 : used;
            const uint8_t *mask = row.maskRow[k < layout.chainPlanes ? 0 : 1];
            f(p, x, int(uint8_t(mask[x % kMaskSide] - turn)));
            used += row.value[p][x];
        }
    }
}

void widenPortable(const uint8_t *in, uint32_t count, uint8_t *out)
{
    for (uint32_t x = 0; x < count; ++x)
        out[2 * x] = out[2 * x + 1] = in[x];
}

void orderPortable(const Row &row, uint8_t *strip, uint32_t bytesPerRow)
{
    for (int p = 0; p < row.planes; ++p)
        std::fill(strip + size_t(p) * bytesPerRow, strip + size_t(p + 1) * bytesPerRow, 0);
    forEachRotated<false>(row, [&](int p, uint32_t x, int r) {
        const int v = row.value[p][x];
        if (v == 255 || r < v)
            strip[size_t(p) * bytesPerRow + x / 8] |= uint8_t(0x80 >> (x % 8));
    });
}

void limitsPortable(const Row &row, uint8_t *const *limit)
{
    const Amplitude a[2] = {amplitudeOf(row.planes, 0), amplitudeOf(row.planes, 1)};
    forEachRotated<true>(row, [&](int p, uint32_t x, int r) {
        limit[p][x] = uint8_t(diffusionLimit(r, row.value[p][x], a[chainOf(row.planes, p)]));
    });
}

// Ink values in 16ths of a step, ink 0 and 255 marked, for the one-plane
// loop.
struct PlaneValues {
    int16_t value[256];
    int16_t keep[256]; // all ones unless ink 0 or 255
};
constexpr PlaneValues planeValues()
{
    PlaneValues t{};
    for (int v = 0; v < 256; ++v) {
        t.value[v] = int16_t(v == 0 ? kNeverValue : v == 255 ? kAlwaysValue : v * kErrorScale);
        t.keep[v] = int16_t(v == 0 || v == 255 ? 0 : -1);
    }
    return t;
}
constexpr PlaneValues kPlaneValues = planeValues();

// A half row, bits from..to - 1.  A half whose chain starts at the seam
// (warm) first runs over the kWarmBits beyond the seam, against their error
// cells as they were before the row (warmErr, kWarmBits cells of lanes
// errors from bit warmFrom up; bits past the row's ends are blank), to take
// up the chain there, and adds the
// error behind its first bit to the other half's last cell.
struct Half {
    uint32_t from, to;
    bool warm;
    int64_t warmFrom;
    const int16_t *warmErr;
};

// Error that a bit of ink v passes on when t reaches it: none for ink 0 and
// 255, else t less a dot's worth if t is over the limit.
inline int errorOf(int v, int t, int limit)
{
    const bool keep = v != 0 && v != 255;
    return keep ? t - (t > limit * kErrorScale ? kFullDot : 0) : 0;
}

inline int valueOf(int v)
{
    return v == 0 ? kNeverValue : v == 255 ? kAlwaysValue : v * kErrorScale;
}

// The error ahead of the seam for plane p in lane k, as a chain coming
// through the bits beyond it would have it.
int warmAhead(const Row &row, const uint8_t *const *limit, bool forward, const Half &half, int p,
              int k, int lanes)
{
    int ahead = 0;
    for (uint32_t i = 0; i < kWarmBits; ++i) {
        const uint32_t n = forward ? i : kWarmBits - 1 - i;
        const int64_t x = half.warmFrom + n;
        if (x < 0 || x >= int64_t(row.bits)) {
            ahead = 0; // blank
            continue;
        }
        const int v = row.value[p][x];
        ahead = errorOf(v, valueOf(v) + half.warmErr[n * unsigned(lanes) + unsigned(k)] + ahead,
                        limit[p][x]) >>
                1;
    }
    return ahead;
}

// Every plane of a half row, a bit at a time, as the vector kernels do.
template <bool Forward, int P>
void diffuseLanes(const Row &row, const uint8_t *const *limit, const Half &half, int16_t *err,
                  uint8_t *strip, uint32_t bytesPerRow)
{
    constexpr Layout layout = layoutOf(P);
    constexpr int dir = Forward ? 1 : -1;
    const uint32_t from = half.from, to = half.to;
    int ahead[P] = {}, at[P] = {};
    unsigned byte[P] = {};
    if (half.warm)
        for (int k = 0; k < P; ++k)
            ahead[k] = warmAhead(row, limit, Forward, half, layout.lanePlane[k], k, kLanes);
    for (uint32_t i = 0; i < to - from; ++i) {
        const uint32_t x = Forward ? from + i : to - 1 - i;
        // The first bit after the run-in adds to the other half's cell.
        const bool onto = i == 0 && half.warm;
        for (int k = 0; k < P; ++k) {
            const int p = layout.lanePlane[k];
            const int v = row.value[p][x];
            const int keep = kPlaneValues.keep[v];
            const int t = kPlaneValues.value[v] + err[(x + 1) * kLanes + k] + ahead[k];
            const int dot = int(t > limit[p][x] * kErrorScale);
            const int e = (t & keep) - (-dot & kFullDot & keep);
            ahead[k] = e >> 1;
            const int behind = (e - ahead[k]) >> 1;
            int16_t &cell = err[(x + 1 - dir) * kLanes + k];
            cell = int16_t((onto ? cell : at[k]) + behind);
            at[k] = e - ahead[k] - behind;
            byte[k] =
                Forward ? (byte[k] << 1) | unsigned(dot) : (byte[k] >> 1) | (unsigned(dot) << 7);
            if ((i & 7) == 7) {
                strip[size_t(p) * bytesPerRow + (x >> 3)] = uint8_t(byte[k]);
                byte[k] = 0;
            }
        }
    }
    if (to > from)
        for (int k = 0; k < P; ++k)
            err[((Forward ? to - 1 : from) + 1) * kLanes + k] = int16_t(at[k]);
}

// The two halves of a row, error cells of lanes errors each: first the
// half that ends at the seam, then the one that starts there, warmed up
// over the first's cells as they were before the row.
template <typename F>
void eachHalf(uint32_t bits, bool forward, int16_t *err, int lanes, F diffuseHalf)
{
    const uint32_t seam = seamOf(bits);
    const bool warm = seam < bits;
    const int64_t warmFrom = forward ? int64_t(seam) - kWarmBits : seam;
    int16_t warmErr[kWarmBits * kLanes] = {};
    for (uint32_t n = 0; n < kWarmBits && warm; ++n)
        if (warmFrom + n >= 0 && warmFrom + n < int64_t(bits))
            std::copy_n(err + size_t(warmFrom + n + 1) * unsigned(lanes), lanes,
                        warmErr + n * unsigned(lanes));
    const Half low{0, seam, !forward && warm, warmFrom, warmErr};
    const Half high{seam, bits, forward && warm, warmFrom, warmErr};
    diffuseHalf(forward ? low : high);
    diffuseHalf(forward ? high : low);
}

// The chain through one half of a one-plane row: bits from..to - 1, and
// where the error behind its first bit goes.
struct PlaneChain {
    uint32_t from, to;
    int16_t *first;
    int ahead = 0, at = 0;
    unsigned byte = 0;
};

// Bit i of a chain.  Written without branches on the ink or the dot, which
// no predictor could guess; only the error from the bit before is on the
// chain from bit to bit, the rest is ready beforehand.
template <bool Forward, bool First = false>
[[gnu::always_inline]] inline void planeBit(PlaneChain &c, uint32_t i, const uint8_t *src,
                                            const uint8_t *lim, int16_t *err, uint8_t *out)
{
    constexpr int dir = Forward ? 1 : -1;
    const uint32_t x = Forward ? c.from + i : c.to - 1 - i;
    const int v = src[x];
    const int keep = kPlaneValues.keep[v];
    const int base = kPlaneValues.value[v] + err[x + 1];
    const int rel = lim[x] * kErrorScale - base; // what the error must exceed
    const int t = base + c.ahead;
    const int dot = int(c.ahead > rel);
    const int e = (t & keep) - (-dot & kFullDot & keep);
    // Half to the next bit, a quarter each below and behind it, rounded
    // down; the last takes what is left, so no error is lost.
    c.ahead = e >> 1;
    const int behind = (e - c.ahead) >> 1;
    *(First ? c.first : &err[x + 1 - dir]) = int16_t(c.at + behind);
    c.at = e - c.ahead - behind;
    c.byte = Forward ? (c.byte << 1) | unsigned(dot) : (c.byte >> 1) | (unsigned(dot) << 7);
    if ((i & 7) == 7) {
        out[x >> 3] = uint8_t(c.byte);
        c.byte = 0;
    }
}

// A one-plane row: the two halves' chains taken a bit of each at a time,
// as eachHalf would have them one after the other.
template <bool Forward>
void diffusePlane(const Row &row, const uint8_t *const *limit, int16_t *err, uint8_t *out)
{
    const uint8_t *src = row.value[0], *lim = limit[0];
    const uint32_t bits = row.bits, seam = seamOf(bits);
    // The half that ends at the seam, and the one that starts there.
    Half halves[2];
    int16_t warmErr[kWarmBits] = {};
    uint32_t n = 0;
    eachHalf(bits, Forward, err, 1, [&](const Half &half) {
        halves[n++] = half;
        if (half.warm)
            std::copy_n(half.warmErr, kWarmBits, warmErr);
    });
    const Half &first = halves[0], &second = halves[1];
    int16_t spare = 0;
    PlaneChain a{first.from, first.to, err + (Forward ? 0 : bits + 1)};
    PlaneChain b{second.from, second.to, second.warm ? &spare : err + (Forward ? seam : seam + 1)};
    if (second.warm) {
        Half warm = second;
        warm.warmErr = warmErr;
        b.ahead = warmAhead(row, limit, Forward, warm, 0, 0, 1);
    }
    const uint32_t lengthA = a.to - a.from, lengthB = b.to - b.from;
    if (lengthA)
        planeBit<Forward, true>(a, 0, src, lim, err, out);
    if (lengthB)
        planeBit<Forward, true>(b, 0, src, lim, err, out);
    uint32_t i = 1;
    for (; i < std::min(lengthA, lengthB); ++i) {
        planeBit<Forward>(a, i, src, lim, err, out);
        planeBit<Forward>(b, i, src, lim, err, out);
    }
    for (uint32_t j = i; j < lengthA; ++j)
        planeBit<Forward>(a, j, src, lim, err, out);
    for (uint32_t j = i; j < lengthB; ++j)
        planeBit<Forward>(b, j, src, lim, err, out);
    int16_t *const lastA = err + (Forward ? a.to - 1 : a.from) + 1;
    if (lengthA)
        *lastA = int16_t(a.at);
    if (lengthB)
        err[(Forward ? b.to - 1 : b.from) + 1] = int16_t(b.at);
    if (second.warm)
        *lastA = int16_t(*lastA + spare);
}

void diffuseOnePlane(const Row &row, const uint8_t *const *limit, bool forward, int16_t *err,
                     uint8_t *strip)
{
    if (forward)
        diffusePlane<true>(row, limit, err, strip);
    else
        diffusePlane<false>(row, limit, err, strip);
}

void diffusePortable(const Row &row, const uint8_t *const *limit, bool forward, int16_t *err,
                     uint8_t *strip, uint32_t bytesPerRow)
{
    if (row.planes == 1)
        diffuseOnePlane(row, limit, forward, err, strip);
    else
        eachHalf(row.bits, forward, err, kLanes, [&](const Half &half) {
            const auto run = [&]<bool Forward, int P>() {
                diffuseLanes<Forward, P>(row, limit, half, err, strip, bytesPerRow);
            };
            switch (row.planes * 2 + int(forward)) {
            case 7: run.template operator()<true, 3>(); break;
            case 6: run.template operator()<false, 3>(); break;
            case 9: run.template operator()<true, 4>(); break;
            case 8: run.template operator()<false, 4>(); break;
            case 13: run.template operator()<true, 6>(); break;
            default: run.template operator()<false, 6>(); break;
            }
        });
}

} // namespace

const Kernels kPortableKernels = {orderPortable, limitsPortable, widenPortable, diffusePortable};

} // namespace fchost::halftone
