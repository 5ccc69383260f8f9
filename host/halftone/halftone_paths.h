/*
 * halftone_paths.h - choice among the halftoner's kernel sets (portable,
 * SSE2, AVX2, NEON), for tests that compare them.  Not part of the host library's
 * API.
 */
#ifndef FCHOST_HALFTONE_PATHS_H
#define FCHOST_HALFTONE_PATHS_H

namespace fchost::detail {

enum class HalftonePath { Portable, Sse2, Avx2, Neon };

/* Whether this build and processor can run the kernel set. */
bool hasHalftonePath(HalftonePath path);

/* PageHalftoners made after forceHalftonePath use that kernel set (one
 * hasHalftonePath accepts); after chooseHalftonePath, the one the kernel
 * table picks (chosenHalftonePath: the fastest the processor runs, within
 * FC_SIMD).  Not thread-safe. */
void forceHalftonePath(HalftonePath path);
void chooseHalftonePath();
HalftonePath chosenHalftonePath();

} // namespace fchost::detail

#endif /* FCHOST_HALFTONE_PATHS_H */
