// Which of the halftoner's kernel sets runs: the first of the table below
// that the build has, the processor runs and FC_SIMD allows (fc_simd.h),
// the portable set last.  Tests may force a set to compare it with the
// portable one.
#include "halftone_kernels.h"
#include "halftone_paths.h"

#include "fc_simd.h"

namespace fchost {
namespace {

struct KernelSet {
    fcsimd::Isa isa;
    detail::HalftonePath path;
    const halftone::Kernels *kernels;
};

// Best first, the portable set last.
const KernelSet kKernelSets[] = {
#ifdef FCHOST_HALFTONE_X86
    {fcsimd::Isa::Avx2, detail::HalftonePath::Avx2, &halftone::kAvx2Kernels},
    {fcsimd::Isa::Sse2, detail::HalftonePath::Sse2, &halftone::kSse2Kernels},
#endif
#ifdef FCHOST_HALFTONE_NEON
    {fcsimd::Isa::Neon, detail::HalftonePath::Neon, &halftone::kNeonKernels},
#endif
    {fcsimd::Isa::Portable, detail::HalftonePath::Portable, &halftone::kPortableKernels},
};

bool forced = false;
detail::HalftonePath forcedPath = detail::HalftonePath::Portable;

// The table's entry for path; null when the build has none.
const KernelSet *setOf(detail::HalftonePath path)
{
    for (const KernelSet &k : kKernelSets)
        if (k.path == path)
            return &k;
    return nullptr;
}

} // namespace

namespace detail {

bool hasHalftonePath(HalftonePath path)
{
    const KernelSet *k = setOf(path);
    return k != nullptr && fcsimd::runs(k->isa);
}

void forceHalftonePath(HalftonePath path)
{
    forced = true;
    forcedPath = path;
}

void chooseHalftonePath()
{
    forced = false;
}

HalftonePath chosenHalftonePath()
{
    return fcsimd::pick(kKernelSets).path;
}

} // namespace detail

namespace halftone {

const Kernels &chosenKernels()
{
    if (!forced)
        return *fcsimd::pick(kKernelSets).kernels;
    const KernelSet *k = setOf(forcedPath);
    return k != nullptr ? *k->kernels : halftone::kPortableKernels;
}

} // namespace halftone
} // namespace fchost
