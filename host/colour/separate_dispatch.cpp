// Which kernel splits device CMYK pixels: the first of the table below that
// the build has, the processor runs and FC_SIMD allows (fc_simd.h).
#include "separate_kernels.h"

namespace fchost::detail {
namespace {

const CmykKernel kCmykKernels[] = {
#if defined(FC_SIMD_SSE2)
    {fcsimd::Isa::Sse2, splitCmykSse2},
#endif
#if defined(FC_SIMD_NEON)
    {fcsimd::Isa::Neon, splitCmykNeon},
#endif
    {fcsimd::Isa::Portable, splitCmykPortable},
};

} // namespace

const CmykKernel &chosenCmykKernel()
{
    return fcsimd::pick(kCmykKernels);
}

uint32_t splitCmykVector(const CmykRun &run, uint16_t *over)
{
    static const CmykKernel &chosen = chosenCmykKernel();
    return chosen.fn(run, over);
}

} // namespace fchost::detail
