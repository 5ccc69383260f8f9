// The colour room's vector kernels and their table.
#include "separate_kernels.h"

#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

namespace {

// Each device CMYK kernel this build and processor run, the portable one
// included: every pixel of the whole groups it takes lands in the four
// plane rows, and exactly those whose amounts add up to more than the limit
// are marked.
TEST(CmykSplit, KernelsSplitAndMarkThePixelsOverTheLimit)
{
    using fchost::detail::kCmykGroup;
    const std::pair<fcsimd::Isa, uint32_t (*)(const fchost::detail::CmykRun &, uint16_t *)>
        kernels[] = {{fcsimd::Isa::Portable, fchost::detail::splitCmykPortable},
                     {fcsimd::Isa::Sse2, fchost::detail::splitCmykSse2},
                     {fcsimd::Isa::Neon, fchost::detail::splitCmykNeon},
                     {fcsimd::ceiling(), fchost::detail::splitCmykVector}};
    std::mt19937 rng(3);
    for (auto [isa, kernel] : kernels)
        for (uint32_t count : {15u, 16u, 33u, 1024u})
            for (int limit : {0, 255, 600, 1019, 1020}) {
                if (!fcsimd::runs(isa))
                    continue;
                SCOPED_TRACE(testing::Message()
                             << fcsimd::nameOf(isa) << ", " << count << " pixels, limit " << limit);
                std::vector<uint8_t> px(size_t(count) * 4);
                for (auto &b : px)
                    b = uint8_t(rng() % 3 == 0 ? 255 : rng());
                std::vector<std::vector<uint8_t>> rows(4, std::vector<uint8_t>(count, 0xAA));
                uint8_t *const ink[4] = {rows[0].data(), rows[1].data(), rows[2].data(),
                                         rows[3].data()};
                std::vector<uint16_t> over(count / kCmykGroup + 1, 0xFFFF);
                const uint32_t done = kernel({px.data(), count, limit, ink}, over.data());
                EXPECT_TRUE(done == 0 || done == count / kCmykGroup * kCmykGroup) << done;
                for (uint32_t x = 0; x < count; ++x) {
                    int sum = 0;
                    for (int c = 0; c < 4; ++c) {
                        sum += px[4 * x + c];
                        ASSERT_EQ(rows[c][x], x < done ? px[4 * x + c] : 0xAA) << "pixel " << x;
                    }
                    if (x < done) {
                        ASSERT_EQ((over[x / kCmykGroup] >> (x % kCmykGroup)) & 1,
                                  sum > limit ? 1 : 0)
                            << "pixel " << x << " sum " << sum;
                    }
                }
            }
}

} // namespace
