// Which of the halftoner's kernel sets runs: AVX2 where the processor has
// it, else SSE2 where the build has it, NEON on AArch64 (every such
// processor has it), else the portable kernels.  Tests
// may ask for a particular set to compare it with the portable one.
#include "halftone_kernels.h"
#include "halftone_paths.h"

namespace fchost {
namespace {

bool forced = false;
detail::HalftonePath forcedPath = detail::HalftonePath::Portable;

const halftone::Kernels &kernelsOf(detail::HalftonePath path)
{
    switch (path) {
#ifdef FCHOST_HALFTONE_X86
    case detail::HalftonePath::Avx2: return halftone::kAvx2Kernels;
    case detail::HalftonePath::Sse2: return halftone::kSse2Kernels;
#endif
#ifdef FCHOST_HALFTONE_NEON
    case detail::HalftonePath::Neon: return halftone::kNeonKernels;
#endif
    default: return halftone::kPortableKernels;
    }
}

detail::HalftonePath bestPath()
{
#ifdef FCHOST_HALFTONE_X86
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 ? detail::HalftonePath::Avx2 : detail::HalftonePath::Sse2;
#elif defined(FCHOST_HALFTONE_NEON)
    return detail::HalftonePath::Neon;
#else
    return detail::HalftonePath::Portable;
#endif
}

} // namespace

namespace detail {

bool hasHalftonePath(HalftonePath path)
{
    switch (path) {
    case HalftonePath::Portable: return true;
#ifdef FCHOST_HALFTONE_X86
    case HalftonePath::Sse2: return true;
    case HalftonePath::Avx2: return __builtin_cpu_supports("avx2");
#endif
#ifdef FCHOST_HALFTONE_NEON
    case HalftonePath::Neon: return true;
#endif
    default: return false;
    }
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

} // namespace detail

namespace halftone {

const Kernels &chosenKernels()
{
    return kernelsOf(forced ? forcedPath : bestPath());
}

} // namespace halftone
} // namespace fchost
