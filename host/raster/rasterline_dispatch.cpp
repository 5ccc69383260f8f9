// Which vector kernel splits 1-bit chunky lines: the first of the table
// below that the build has, the processor runs and FC_SIMD allows
// (fc_simd.h).  The portable kernel finishes every line.
#include "rasterline_kernels.h"

namespace fchost::detail {
namespace {

const ChunkyKernel kChunkyKernels[] = {
#if defined(FC_SIMD_AVX2)
    {fcsimd::Isa::Avx2, splitChunkyAvx2},
#endif
#if defined(FC_SIMD_SSE2)
    {fcsimd::Isa::Sse2, splitChunkySse2},
#endif
#if defined(FC_SIMD_NEON)
    {fcsimd::Isa::Neon, splitChunkyNeon},
#endif
    {fcsimd::Isa::Portable, splitChunkyNone},
};

} // namespace

uint32_t splitChunkyNone(const ChunkyRun &)
{
    return 0;
}

const ChunkyKernel &chosenChunkyKernel()
{
    return fcsimd::pick(kChunkyKernels);
}

void splitChunkyBits(const ChunkyRun &run)
{
    static const ChunkyKernel &chosen = chosenChunkyKernel();
    splitChunkyPortable(run, chosen.fn(run));
}

} // namespace fchost::detail
