// fc_mask_ranks: prints the blue-noise mask's ranks as the table
// halftone_mask_ranks.inc holds.  Run it only when the mask's making changes:
//   fc_mask_ranks > host/halftone/halftone_mask_ranks.inc
#include <cstdio>

#include "halftone_mask_make.h"

int main()
{
    const std::vector<int> rank = fchost::halftone::voidAndClusterRanks();
    std::printf("// Made by fc_mask_ranks (halftone_mask_make.cpp); do not edit.\n");
    const int side = fchost::halftone::kMaskSide;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x)
            std::printf("%d,%s", rank[size_t(y * side + x)], (x + 1) % 16 ? "" : "\n");
    }
    return 0;
}
