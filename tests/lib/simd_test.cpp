// The processor probe and the kernel tables' choice (fc_simd.h): FC_SIMD's
// names, its ceiling, and the entry a table gives under it.
#include "fc_simd.h"

#include <gtest/gtest.h>

namespace {

using fcsimd::Isa;

constexpr Isa kAll[] = {Isa::Portable, Isa::Sse2, Isa::Avx2, Isa::Neon};

Isa best()
{
    Isa b = Isa::Portable;
    for (Isa isa : kAll)
        if (fcsimd::runs(isa) && fcsimd::rankOf(isa) > fcsimd::rankOf(b))
            b = isa;
    return b;
}

// Unset, unknown or not run here: the best set; a name that runs: that set.
TEST(Simd, CeilingFollowsFcSimdWhereTheProcessorRunsIt)
{
    EXPECT_TRUE(fcsimd::runs(Isa::Portable));
    EXPECT_EQ(fcsimd::ceilingFor(nullptr), best());
    for (const char *name : {"", "fast", "SSE2", "portable "})
        EXPECT_EQ(fcsimd::ceilingFor(name), best()) << name;
    for (Isa isa : kAll)
        EXPECT_EQ(fcsimd::ceilingFor(fcsimd::nameOf(isa)), fcsimd::runs(isa) ? isa : best())
            << fcsimd::nameOf(isa);
#if defined(__x86_64__)
    EXPECT_TRUE(fcsimd::runs(Isa::Sse2));
    EXPECT_FALSE(fcsimd::runs(Isa::Neon));
#elif defined(__aarch64__)
    EXPECT_TRUE(fcsimd::runs(Isa::Neon));
    EXPECT_FALSE(fcsimd::runs(Isa::Sse2));
#endif
}

// A table gives its first entry that runs within the ceiling, its portable
// entry at the portable ceiling and when nothing else runs.
TEST(Simd, TableGivesItsBestEntryWithinTheCeiling)
{
    struct Entry {
        Isa isa;
        int id;
    };
    constexpr Entry table[] = {{Isa::Avx2, 1}, {Isa::Neon, 2}, {Isa::Sse2, 3}, {Isa::Portable, 4}};
    for (Isa top : kAll) {
        if (!fcsimd::runs(top))
            continue;
        const Entry &e = fcsimd::pickUnder(table, top);
        EXPECT_TRUE(fcsimd::runs(e.isa));
        EXPECT_LE(fcsimd::rankOf(e.isa), fcsimd::rankOf(top));
        EXPECT_EQ(e.isa, top) << fcsimd::nameOf(top); // this table has every set
    }
    EXPECT_EQ(fcsimd::pickUnder(table, Isa::Portable).id, 4);
    constexpr Entry onlyNone[] = {{Isa::Portable, 7}};
    EXPECT_EQ(fcsimd::pick(onlyNone).id, 7);
    EXPECT_EQ(fcsimd::pick(table).isa, fcsimd::ceiling());
}

} // namespace
