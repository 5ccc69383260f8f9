// Blue-noise threshold masks.  The ranks of one 64 x 64 void-and-cluster
// mask are stored (halftone_mask_ranks.inc): every prefix of them is a
// pattern of dots as evenly spread as the mask allows, so any threshold lays
// dispersed dots without the cross-hatch of a recursive matrix.  Making them
// takes longer than a CUPS filter's whole page, so it is done once, offline.
#include "halftone_kernels.h"

#include <cstdint>

namespace fchost::halftone {
namespace {

constexpr int kSide = kMaskSide;
constexpr int kCells = kSide * kSide;

constexpr uint16_t kRanks[kCells] = {
#include "halftone_mask_ranks.inc"
};

} // namespace

const MaskSet &masks()
{
    static const MaskSet set = [] {
        MaskSet m{};
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                // 0..254: ink v lays v of 255 levels, from either end of the range.
                const uint8_t t = uint8_t(kRanks[y * kSide + x] * 255 / kCells);
                m.mask[0][y][x] = t;
                // The second mask, for black or the light inks against the
                // colours: the first transposed and moved, so the two are
                // unrelated and their dots overlap as often as chance has it.
                m.mask[1][(x + kSide / 2) % kSide][(y + kSide / 3) % kSide] = t;
            }
        return m;
    }();
    return set;
}

} // namespace fchost::halftone
