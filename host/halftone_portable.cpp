// The halftoner's portable kernels: the reference every vector kernel
// matches bit for bit.
#include "halftone_kernels.h"

namespace fchost::halftone {
namespace {

// Calls f(plane, x, r) for every plane and bit, r the plane's mask value
// after its chain's rotation.
template <typename F> void forEachRotated(const Row &row, F f)
{
    for (int c = 0; c < row.chainCount; ++c) {
        const Chain &chain = row.chain[c];
        const uint8_t *mask = row.maskRow[chain.mask];
        for (uint32_t x = 0; x < row.bits; ++x) {
            unsigned used = 0;
            for (int k = 0; k < chain.count; ++k) {
                const int p = chain.plane[k];
                f(p, x, int(uint8_t(mask[x % kMaskSide] - used)));
                used += row.value[p][x];
            }
        }
    }
}

void orderPortable(const Row &row, uint8_t *strip, uint32_t bytesPerRow)
{
    for (int p = 0; p < row.planes; ++p)
        std::fill(strip + size_t(p) * bytesPerRow, strip + size_t(p + 1) * bytesPerRow, 0);
    forEachRotated(row, [&](int p, uint32_t x, int r) {
        const int v = row.value[p][x];
        if (v == 255 || r < v)
            strip[size_t(p) * bytesPerRow + x / 8] |= uint8_t(0x80 >> (x % 8));
    });
}

void limitsPortable(const Row &row, uint8_t *const *limit)
{
    forEachRotated(row, [&](int p, uint32_t x, int r) {
        limit[p][x] = uint8_t(diffusionLimit(r, row.value[p][x]));
    });
}

// One plane row; its errors sit every Stride cells of err.  Written without
// branches on the ink or the dot, which no predictor could guess.
template <bool Forward, int Stride>
void diffusePlane(const uint8_t *src, const uint8_t *limit, uint32_t bits, int16_t *err,
                  uint8_t *out)
{
    constexpr int dir = Forward ? 1 : -1;
    int ahead = 0, at = 0, after = 0;
    unsigned byte = 0;
    for (uint32_t i = 0; i < bits; ++i) {
        const uint32_t x = Forward ? i : bits - 1 - i;
        const int v = src[x];
        const int keep = -int(unsigned(v - 1) < 254u); // all ones unless ink 0 or 255
        const int value = v == 0 ? kNeverValue : v == 255 ? kAlwaysValue : v;
        const int t = value + err[(x + 1) * Stride] + ahead;
        const int dot = int(t > limit[x]);
        const int e = (t - (-dot & 255)) & keep;
        // Floyd-Steinberg's 7, 3, 5 sixteenths, rounded down; the last
        // neighbour takes what is left, so no error is lost.
        ahead = (7 * e) >> 4;
        const int behind = (3 * e) >> 4, below = (5 * e) >> 4;
        err[(x + 1 - dir) * Stride] = int16_t(at + behind);
        at = after + below;
        after = e - ahead - behind - below;
        byte = Forward ? (byte << 1) | unsigned(dot) : (byte >> 1) | (unsigned(dot) << 7);
        if ((i & 7) == 7) {
            out[x >> 3] = uint8_t(byte);
            byte = 0;
        }
    }
    if (bits)
        err[((Forward ? bits - 1 : 0) + 1) * Stride] = int16_t(at);
}

template <int Stride>
void diffusePlane(const uint8_t *src, const uint8_t *limit, uint32_t bits, bool forward,
                  int16_t *err, uint8_t *out)
{
    if (forward)
        diffusePlane<true, Stride>(src, limit, bits, err, out);
    else
        diffusePlane<false, Stride>(src, limit, bits, err, out);
}

void diffusePortable(const Row &row, const uint8_t *const *limit, bool forward, int16_t *err,
                     uint8_t *strip, uint32_t bytesPerRow)
{
    if (row.planes == 1) {
        diffuseOnePlane(row, limit, forward, err, strip, bytesPerRow);
        return;
    }
    for (int p = 0; p < row.planes; ++p)
        diffusePlane<kLanes>(row.value[p], limit[p], row.bits, forward, err + p,
                             strip + size_t(p) * bytesPerRow);
}

} // namespace

void diffuseOnePlane(const Row &row, const uint8_t *const *limit, bool forward, int16_t *err,
                     uint8_t *strip, uint32_t)
{
    diffusePlane<1>(row.value[0], limit[0], row.bits, forward, err, strip);
}

const Kernels kPortableKernels = {orderPortable, limitsPortable, diffusePortable};

} // namespace fchost::halftone
