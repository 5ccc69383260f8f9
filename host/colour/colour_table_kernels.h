// colour_table_kernels.h - the separation table's vector row kernel (AVX2),
// for InkTable::lookupRow and its tests.  Not part of the host library's
// API.
#ifndef FCHOST_COLOUR_TABLE_KERNELS_H
#define FCHOST_COLOUR_TABLE_KERNELS_H

#include <cstdint>

namespace fchost::colour::detail {

constexpr int kTableNodes = 17; // per axis, as InkTable::kNodes

// One row of 8-bit RGB pixels through an InkTable's nodes and axes.
struct TableRow {
    const uint64_t *nodes; // node n of lane group g at nodes[n * groups + g]
    int groups;            // 1, or 2 for more than four planes
    int planes;            // 1, 3, 4 or 6
    const uint32_t *axis[3];
    const uint8_t *pixels;
    uint32_t count;
    uint8_t *const *ink; // planes rows
};

// Whole groups of eight pixels from the start of the row, each ink amount
// exactly the table's scalar interpolation (for rows of few repeated
// pixels: photographs).  Returns the pixels done: 0 where the build or the
// processor has no AVX2, or after allowTableAvx2(false).
uint32_t lookupRowAvx2(const TableRow &row);

// Tests: false keeps lookupRow to its portable loop, true lets it use AVX2
// where the processor has it (the default).
void allowTableAvx2(bool allow);

} // namespace fchost::colour::detail

#endif
