// The halftoner: every kernel set lays the portable kernels' dots, row after
// row, for every plane count, both data depths and both methods, and reset()
// starts a page afresh; and what the dots add up to.
#include "fchost.h"
#include "halftone_paths.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Ink of plane p, row y, pixel x for one of the patterns below.
uint8_t inkAt(int pattern, int p, uint32_t x, uint32_t y, std::mt19937 &rng)
{
    switch (pattern) {
    case 0: return uint8_t(rng());
    case 1: { // paper and solid ink among random values
        const unsigned r = rng() % 4;
        return r == 0 ? 0 : r == 1 ? 255 : uint8_t(rng());
    }
    case 2: return (x + y) % 2 ? 1 : 254; // largest errors either way
    default: return uint8_t((x * 7 + y * 3 + unsigned(p) * 50) % 256);
    }
}

std::vector<std::vector<uint8_t>> halftonePage(const fchost::JobSettings &job, int pattern,
                                               uint32_t pixels, fchost::detail::HalftonePath path)
{
    fchost::detail::forceHalftonePath(path);
    fchost::PageHalftoner halftoner(job);
    fchost::detail::chooseHalftonePath();
    std::vector<std::vector<uint8_t>> strips;
    for (int page = 0; page < 2; ++page) {
        std::mt19937 rng(5);
        std::vector<std::vector<uint8_t>> ink(job.planes, std::vector<uint8_t>(pixels));
        std::vector<const uint8_t *> rows;
        for (auto &r : ink)
            rows.push_back(r.data());
        for (uint32_t y = 0; y < 24; ++y) {
            for (int p = 0; p < job.planes; ++p)
                for (uint32_t x = 0; x < pixels; ++x)
                    ink[p][x] = inkAt(pattern, p, x, y, rng);
            std::vector<uint8_t> strip(halftoner.stripBytes(), 0xa5);
            halftoner.halftoneRow(rows.data(), pixels, strip.data());
            strips.push_back(strip);
        }
        halftoner.reset();
    }
    return strips;
}

TEST(Halftone, EveryKernelSetLaysThePortableDots)
{
    using fchost::detail::HalftonePath;
    for (HalftonePath path : {HalftonePath::Sse2, HalftonePath::Avx2}) {
        if (!fchost::detail::hasHalftonePath(path))
            continue;
        for (fchost::Halftone method :
             {fchost::Halftone::ErrorDiffusion, fchost::Halftone::Ordered})
            for (int planes : {1, 3, 4, 6})
                for (int quality : {2, 4})
                    for (int pattern = 0; pattern < 4; ++pattern) {
                        fchost::JobSettings job;
                        job.planes = planes;
                        job.quality = quality;
                        job.width = 200; // 208 padded: not a multiple of 32
                        job.halftone = method;
                        // short rows are blank past their end
                        const uint32_t pixels = pattern == 3 ? 157 : 200;
                        SCOPED_TRACE("path " + std::to_string(int(path)) + " method " +
                                     std::to_string(int(method)) + " planes " +
                                     std::to_string(planes) + " quality " +
                                     std::to_string(quality) + " pattern " +
                                     std::to_string(pattern));
                        const auto fast = halftonePage(job, pattern, pixels, path);
                        const auto portable =
                            halftonePage(job, pattern, pixels, HalftonePath::Portable);
                        ASSERT_EQ(fast.size(), 48u);
                        for (size_t r = 0; r < 48; ++r)
                            ASSERT_EQ(fast[r], portable[r]) << "row " << r;
                        for (size_t r = 0; r < 24; ++r)
                            ASSERT_EQ(fast[r], fast[r + 24]) << "row " << r << " after reset";
                    }
    }
}

} // namespace
