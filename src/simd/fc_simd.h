/*
 * fc_simd.h - the one processor probe and the one override behind every
 * vector kernel of the project: the formatter library's composer and row
 * store, and the host library's halftoning, raster lines and separation.
 *
 * A kernel family keeps a table of its kernels, best first, each marked with
 * the instruction set it needs, and the portable kernel last:
 *
 *     constexpr Kernel kKernels[] = {{fcsimd::Isa::Avx2, avx2}, {fcsimd::Isa::Sse2, sse2},
 *                                    {fcsimd::Isa::Portable, portable}};
 *     const Kernel &k = fcsimd::pick(kKernels);
 *
 * pick takes the first entry whose set the build has, the processor runs
 * and the ceiling allows.  The ceiling is the best set the processor runs,
 * or, when the environment variable FC_SIMD names one it runs (portable,
 * sse2, avx2 or neon), that one: FC_SIMD=portable runs every portable
 * kernel.  An unknown name, or one this build or processor lacks, is
 * ignored.  The probe and FC_SIMD are read once per library, on first use.
 * Every kernel of a family gives the same bytes, so the choice changes only
 * the speed.
 *
 * Header-only, so the library core and the host library each compile it
 * without the core depending on the host (or exporting anything); it
 * allocates nothing and throws nothing.
 */
#ifndef FC_SIMD_H
#define FC_SIMD_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

/* What the compiler builds: SSE2 kernels where it targets SSE2 (every
 * x86-64), AVX2 ones beside them on x86-64 through the target attribute
 * (run only where the processor has AVX2), NEON on AArch64 (every such
 * processor has it). */
#if defined(__SSE2__)
#define FC_SIMD_SSE2 1
#if defined(__x86_64__) && defined(__GNUC__)
#define FC_SIMD_AVX2 1
#endif
#endif
#if defined(__aarch64__) && defined(__ARM_NEON)
#define FC_SIMD_NEON 1
#endif

namespace fcsimd {

enum class Isa : uint8_t { Portable, Sse2, Avx2, Neon };

/* Order among the sets of one processor family: portable, then SSE2 or
 * NEON, then AVX2. */
constexpr int32_t rankOf(Isa isa)
{
    return isa == Isa::Portable ? 0 : isa == Isa::Avx2 ? 2 : 1;
}

/* FC_SIMD's name of a set. */
constexpr const char *nameOf(Isa isa)
{
    return isa == Isa::Sse2   ? "sse2"
           : isa == Isa::Avx2 ? "avx2"
           : isa == Isa::Neon ? "neon"
                              : "portable";
}

/* The processor probe: whether this build has kernels of isa and the
 * processor runs them. */
inline bool runs(Isa isa)
{
    switch (isa) {
    case Isa::Portable: return true;
#if defined(FC_SIMD_SSE2)
    case Isa::Sse2: return true;
#endif
#if defined(FC_SIMD_AVX2)
    case Isa::Avx2: {
        static const bool avx2 = __builtin_cpu_supports("avx2");
        return avx2;
    }
#endif
#if defined(FC_SIMD_NEON)
    case Isa::Neon: return true;
#endif
    default: return false;
    }
}

/* The ceiling for an FC_SIMD value (null when unset): the set it names when
 * the build and processor run it, else the best set they run. */
inline Isa ceilingFor(const char *name)
{
    constexpr Isa kAll[] = {Isa::Portable, Isa::Sse2, Isa::Avx2, Isa::Neon};
    Isa best = Isa::Portable;
    for (Isa isa : kAll)
        if (runs(isa) && rankOf(isa) > rankOf(best))
            best = isa;
    for (Isa isa : kAll)
        if (name != nullptr && std::strcmp(name, nameOf(isa)) == 0 && runs(isa))
            return isa;
    return best;
}

/* The ceiling of this process: FC_SIMD read once. */
inline Isa ceiling()
{
    static const Isa chosen = ceilingFor(std::getenv("FC_SIMD"));
    return chosen;
}

/* One entry of a kernel table: the set the kernel needs, and the kernel. */
template <typename Fn> struct Kernel {
    Isa isa;
    Fn fn;
};

/* The first entry of table (best first, portable last) that runs and is
 * within the ceiling; the last entry when none is. */
template <typename Entry, size_t n> const Entry &pickUnder(const Entry (&table)[n], Isa top)
{
    for (const Entry &e : table)
        if (runs(e.isa) && rankOf(e.isa) <= rankOf(top))
            return e;
    return table[n - 1];
}

template <typename Entry, size_t n> const Entry &pick(const Entry (&table)[n])
{
    return pickUnder(table, ceiling());
}

} // namespace fcsimd

#endif /* FC_SIMD_H */
