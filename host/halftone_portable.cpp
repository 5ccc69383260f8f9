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

// A row of a one-plane job.  Written without branches on the ink or the
// dot, which no predictor could guess; only the error from the bit before
// is on the chain from bit to bit, the rest is ready beforehand.
template <bool Forward>
void diffusePlane(const uint8_t *src, const uint8_t *limit, uint32_t bits, int16_t *err,
                  uint8_t *out)
{
    constexpr int dir = Forward ? 1 : -1;
    int ahead = 0, at = 0;
    unsigned byte = 0;
    for (uint32_t i = 0; i < bits; ++i) {
        const uint32_t x = Forward ? i : bits - 1 - i;
        const int v = src[x];
        const int keep = kPlaneValues.keep[v];
        const int base = kPlaneValues.value[v] + err[x + 1];
        const int rel = limit[x] * kErrorScale - base; // what the error must exceed
        const int t = base + ahead;
        const int dot = int(ahead > rel);
        const int e = (t & keep) - (-dot & kFullDot & keep);
        // Half to the next bit, a quarter each below and behind it, rounded
        // down; the last takes what is left, so no error is lost.
        ahead = e >> 1;
        const int behind = (e - ahead) >> 1;
        err[x + 1 - dir] = int16_t(at + behind);
        at = e - ahead - behind;
        byte = Forward ? (byte << 1) | unsigned(dot) : (byte >> 1) | (unsigned(dot) << 7);
        if ((i & 7) == 7) {
            out[x >> 3] = uint8_t(byte);
            byte = 0;
        }
    }
    if (bits)
        err[(Forward ? bits - 1 : 0) + 1] = int16_t(at);
}

// Every plane of the row, a bit at a time, as the vector kernels do.
void diffuseLanes(const Row &row, const uint8_t *const *limit, bool forward, int16_t *err,
                  uint8_t *strip, uint32_t bytesPerRow)
{
    const Layout layout = layoutOf(row.planes);
    const int dir = forward ? 1 : -1;
    int ahead[kMaxPlanes] = {}, at[kMaxPlanes] = {};
    unsigned byte[kMaxPlanes] = {};
    for (uint32_t i = 0; i < row.bits; ++i) {
        const uint32_t x = forward ? i : row.bits - 1 - i;
        for (int k = 0; k < row.planes; ++k) {
            const int p = layout.lanePlane[k];
            const int v = row.value[p][x];
            const bool keep = v != 0 && v != 255;
            const int value = v == 0 ? kNeverValue : v == 255 ? kAlwaysValue : v * kErrorScale;
            const int t = value + err[(x + 1) * kLanes + k] + ahead[k];
            const bool dot = t > limit[p][x] * kErrorScale;
            const int e = keep ? t - (dot ? kFullDot : 0) : 0;
            ahead[k] = e >> 1;
            const int behind = (e - ahead[k]) >> 1;
            err[(x + 1 - dir) * kLanes + k] = int16_t(at[k] + behind);
            at[k] = e - ahead[k] - behind;
            byte[k] = forward ? (byte[k] << 1) | dot : (byte[k] >> 1) | (unsigned(dot) << 7);
            if ((i & 7) == 7) {
                strip[size_t(p) * bytesPerRow + (x >> 3)] = uint8_t(byte[k]);
                byte[k] = 0;
            }
        }
    }
    if (row.bits)
        for (int k = 0; k < row.planes; ++k)
            err[((forward ? row.bits - 1 : 0) + 1) * kLanes + k] = int16_t(at[k]);
}

void diffusePortable(const Row &row, const uint8_t *const *limit, bool forward, int16_t *err,
                     uint8_t *strip, uint32_t bytesPerRow)
{
    if (row.planes == 1)
        diffuseOnePlane(row, limit, forward, err, strip, bytesPerRow);
    else
        diffuseLanes(row, limit, forward, err, strip, bytesPerRow);
}

} // namespace

void diffuseOnePlane(const Row &row, const uint8_t *const *limit, bool forward, int16_t *err,
                     uint8_t *strip, uint32_t)
{
    if (forward)
        diffusePlane<true>(row.value[0], limit[0], row.bits, err, strip);
    else
        diffusePlane<false>(row.value[0], limit[0], row.bits, err, strip);
}

const Kernels kPortableKernels = {orderPortable, limitsPortable, widenPortable, diffusePortable};

} // namespace fchost::halftone
