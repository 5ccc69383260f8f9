// rasterline_kernels.h - splitting 1-bit chunky raster lines into planes:
// the portable kernel and the SSE2, AVX2 and NEON ones beside it in one
// table, for the line converter and its tests.
#ifndef FCHOST_RASTERLINE_KERNELS_H
#define FCHOST_RASTERLINE_KERNELS_H

#include <cstddef>
#include <cstdint>

#include "fc_simd.h"

namespace fchost::detail {

// One line: pixels [0, count) of src (a nibble a pixel, colours in the
// nibble's low `channels` bits, 3 or 4, first colour highest) into one
// plane row per colour at strip + c * planeBytes, the first pixel in the
// most significant bit.  No byte at or past srcBytes is read; bits past
// count in the last plane byte are 0, later plane bytes are not written.
struct ChunkyRun {
    const uint8_t *src;
    uint32_t srcBytes;
    uint32_t count;
    int channels;
    uint8_t *strip;
    uint32_t planeBytes;
};

// Where each colour's plane row starts; colours past channels point at the
// first, so a kernel may compute all four and store only what is there.
struct ChunkyPlanes {
    uint8_t *row[4];
    explicit ChunkyPlanes(const ChunkyRun &run)
    {
        for (int c = 0; c < 4; ++c)
            row[c] = run.strip + size_t(c < run.channels ? c : 0) * run.planeBytes;
    }
};

// Plane bytes [from, (count + 7) / 8), eight pixels a table look-up each.
void splitChunkyPortable(const ChunkyRun &run, uint32_t from);
// Whole groups of 32 pixels with SSE2; returns the plane bytes written
// (0 without SSE2).
uint32_t splitChunkySse2(const ChunkyRun &run);
// Whole groups of 64 pixels with AVX2; returns the plane bytes written
// (0 without it).  Call only where the processor has AVX2
// (fcsimd::runs(fcsimd::Isa::Avx2)).
uint32_t splitChunkyAvx2(const ChunkyRun &run);
// Whole groups of 32 pixels with NEON on AArch64; returns the plane bytes
// written (0 elsewhere).
uint32_t splitChunkyNeon(const ChunkyRun &run);
// A vector kernel that takes no pixel: the portable entry of the table.
uint32_t splitChunkyNone(const ChunkyRun &run);

// The kernels, best first, the portable entry last
// (rasterline_dispatch.cpp).
using ChunkyKernel = fcsimd::Kernel<uint32_t (*)(const ChunkyRun &run)>;
// The vector kernel the table picks (fc_simd.h): the widest the processor
// runs, within FC_SIMD.
const ChunkyKernel &chosenChunkyKernel();
// All: the chosen vector kernel, then the portable one for the rest.
void splitChunkyBits(const ChunkyRun &run);

} // namespace fchost::detail

#endif
