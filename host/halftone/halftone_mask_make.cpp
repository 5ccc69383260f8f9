// Void and cluster: the ranks of a blue-noise threshold mask.  Every
// prefix of the ranks is a pattern of dots as evenly spread as the mask's
// size allows.  The filter is a Gaussian on the torus (the mask tiles the
// page), kept in integers so the ranks do not depend on floating-point
// details once the kernel is rounded.  The host carries the ranks as a
// table (halftone_mask_ranks.inc, printed by fc_mask_ranks); a test makes
// them anew and compares.
#include "halftone_mask_make.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>

namespace fchost::halftone {
namespace {

constexpr int kSide = kMaskSide;
constexpr int kCells = kSide * kSide;
static_assert((kSide & (kSide - 1)) == 0, "the torus wraps by masking");
constexpr int kRadius = 7; // the Gaussian is below 1e-4 of its peak beyond

struct Field {
    std::vector<int32_t> energy = std::vector<int32_t>(kCells, 0);
    std::vector<uint8_t> dot = std::vector<uint8_t>(kCells, 0);
    std::array<int32_t, (2 * kRadius + 1) * (2 * kRadius + 1)> kernel{};

    Field()
    {
        const double sigma = 1.5;
        for (int dy = -kRadius; dy <= kRadius; ++dy)
            for (int dx = -kRadius; dx <= kRadius; ++dx)
                kernel[(dy + kRadius) * (2 * kRadius + 1) + dx + kRadius] = int32_t(
                    std::lround(65536.0 * std::exp(-(dx * dx + dy * dy) / (2 * sigma * sigma))));
    }

    void toggle(int cell, int sign)
    {
        dot[cell] = sign > 0;
        const int cy = cell / kSide, cx = cell % kSide;
        for (int dy = -kRadius; dy <= kRadius; ++dy) {
            int32_t *row = energy.data() + ((cy + dy) & (kSide - 1)) * kSide;
            const int32_t *k = kernel.data() + (dy + kRadius) * (2 * kRadius + 1) + kRadius;
            for (int dx = -kRadius; dx <= kRadius; ++dx)
                row[(cx + dx) & (kSide - 1)] += sign * k[dx];
        }
    }

    // The dot with the most energy (tightest cluster) or the empty cell
    // with the least (largest void); the first such cell on ties.
    int tightestCluster() const { return extreme(true); }
    int largestVoid() const { return extreme(false); }

    // Two passes without branches (the best energy, then where it is
    // first), which the compiler can vectorise.
    int extreme(bool cluster) const
    {
        const int32_t flip = cluster ? 0 : -1; // empty cells: the least energy wins
        int32_t best = INT32_MIN;
        for (int c = 0; c < kCells; ++c) {
            const int32_t own = -int32_t(dot[c] == cluster);
            best = std::max(best, ((energy[c] ^ flip) & own) | (INT32_MIN & ~own));
        }
        for (int c = 0; c < kCells; ++c)
            if (dot[c] == cluster && (energy[c] ^ flip) == best)
                return c;
        return 0;
    }
};

} // namespace

std::vector<int> voidAndClusterRanks()
{
    Field f;
    // A sparse random start, then clusters moved into voids until the
    // pattern is as even as it gets.
    uint32_t seed = 12345;
    const int initial = kCells / 10;
    for (int placed = 0; placed < initial;) {
        seed = seed * 1664525u + 1013904223u;
        const int cell = int((seed >> 8) % kCells);
        if (!f.dot[cell]) {
            f.toggle(cell, +1);
            ++placed;
        }
    }
    for (int guard = 0; guard < 4 * kCells; ++guard) {
        const int cluster = f.tightestCluster();
        f.toggle(cluster, -1);
        const int hole = f.largestVoid();
        f.toggle(hole, +1);
        if (hole == cluster)
            break;
    }
    std::vector<int> rank(kCells, 0);
    const Field start = f;
    // Below the start: take out the tightest cluster, rank by rank.
    for (int r = initial - 1; r >= 0; --r) {
        const int cluster = f.tightestCluster();
        f.toggle(cluster, -1);
        rank[cluster] = r;
    }
    // Above it: fill the largest void, rank by rank.  On the torus the
    // emptiest cell among dots is also the densest among holes, so one
    // rule serves past half-full.
    f = start;
    for (int r = initial; r < kCells; ++r) {
        const int hole = f.largestVoid();
        f.toggle(hole, +1);
        rank[hole] = r;
    }
    return rank;
}

} // namespace fchost::halftone
