// halftone_mask_make.h - making the blue-noise mask's ranks by void and
// cluster.  Not part of the host library: the library carries the result as
// a table, and this is what makes and checks it.
#ifndef FCHOST_HALFTONE_MASK_MAKE_H
#define FCHOST_HALFTONE_MASK_MAKE_H

#include <vector>

#include "halftone_kernels.h"

namespace fchost::halftone {

// Ranks 0 .. kMaskSide² - 1, one per cell, row by row.
std::vector<int> voidAndClusterRanks();

} // namespace fchost::halftone

#endif
