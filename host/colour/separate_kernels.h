// separate_kernels.h - device CMYK pixels to four plane rows: the portable
// kernel and the SSE2 and NEON ones beside it in one table, for the
// separator and its tests.  Not part of the host library's API.
#ifndef FCHOST_SEPARATE_KERNELS_H
#define FCHOST_SEPARATE_KERNELS_H

#include <cstdint>

#include "fc_simd.h"

namespace fchost::detail {

// One row of four-channel pixels (cyan, magenta, yellow, black) to one
// plane row per ink.  Pixels whose four amounts add up to at most `limit`
// go through unchanged; the others are the caller's (ink limit).
struct CmykRun {
    const uint8_t *px;
    uint32_t count;
    int limit; // 0 .. 1020
    uint8_t *const *ink;
};

constexpr uint32_t kCmykGroup = 16; // pixels per SSE2 step

// Whole groups of kCmykGroup pixels from the start of the run; returns the
// pixels done (0 without SSE2).  over[g] gets a bit per pixel of group g
// that is over the limit, first pixel in bit 0; those pixels' plane bytes
// hold their amounts unchanged.
uint32_t splitCmykSse2(const CmykRun &run, uint16_t *over);
// The same with NEON on AArch64 (0 elsewhere).
uint32_t splitCmykNeon(const CmykRun &run, uint16_t *over);
// The same in plain C++, a pixel at a time.
uint32_t splitCmykPortable(const CmykRun &run, uint16_t *over);

// The kernels, best first, the portable one last (separate_dispatch.cpp).
using CmykKernel = fcsimd::Kernel<uint32_t (*)(const CmykRun &run, uint16_t *over)>;
// The kernel the table picks (fc_simd.h): the widest the processor runs,
// within FC_SIMD.
const CmykKernel &chosenCmykKernel();
// The chosen kernel on one run.
uint32_t splitCmykVector(const CmykRun &run, uint16_t *over);

} // namespace fchost::detail

#endif
