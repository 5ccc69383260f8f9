// Planes through the formatter and back through the decoder: every dot the
// host sent is laid exactly once, at its row and column, and nothing else.
#include "job.h"

#include <gtest/gtest.h>

using namespace fcdecode;
using testjob::Settings;

namespace {

struct Case {
    int planes;
    int quality;
    int passClass;
    int pixels;
};

std::string name(const Case &c)
{
    return std::to_string(c.planes) + "planes_q" + std::to_string(c.quality) + "_class" +
           std::to_string(c.passClass) + "_w" + std::to_string(c.pixels);
}

// Rows 30-44 blank (short gap, filled in) and 60-199 blank (long gap, a new band).
bool gaps(int row)
{
    return (row >= 30 && row < 45) || (row >= 60 && row < 200);
}

void expectExact(const Page &page, const testjob::Planes &sent, const std::string &where)
{
    ASSERT_EQ(page.planes.size(), sent.size()) << where;
    for (size_t p = 0; p < sent.size(); ++p) {
        const PlaneCheck c = checkPlane(page, static_cast<int>(p), sent[p]);
        EXPECT_GT(c.expected, 0u) << where << " plane " << p;
        EXPECT_TRUE(c.exact()) << where << " plane " << p << ": expected " << c.expected
                               << ", missing " << c.missing << ", extra " << c.extra << ", twice "
                               << c.twice;
    }
}

class RoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(RoundTrip, EveryDotLaidOnceAtItsPlace)
{
    const Case c = GetParam();
    for (int feed : {0, 1}) {
        Settings s{c.planes, c.quality, c.passClass, c.pixels, 7, 30, feed};
        const auto sent = testjob::randomPlanes(s, 240, 1234u + feed, 40, gaps);
        const auto stream = testjob::format(s, {sent});
        ASSERT_FALSE(stream.empty());
        const Parsed parsed = parse(stream);
        ASSERT_TRUE(parsed.ok()) << parsed.error->offset << ": " << parsed.error->message;
        const Reconstruction r = reconstruct(parsed.commands, Geometry{c.planes, s.top, s.left});
        ASSERT_TRUE(r.ok()) << r.error->message;
        ASSERT_EQ(r.pages.size(), 1u);
        EXPECT_EQ(r.pages[0].dataDepth, testjob::depthOf(s));
        expectExact(r.pages[0], sent, name(c) + " feed " + std::to_string(feed));
    }
}

// Every plane count in every pass mode and both data modes.
INSTANTIATE_TEST_SUITE_P(
    AllModes, RoundTrip,
    ::testing::Values(Case{1, 2, 0, 128}, Case{1, 2, 1, 64}, Case{1, 2, 2, 256}, Case{1, 4, 0, 96},
                      Case{1, 4, 1, 128}, Case{3, 2, 0, 128}, Case{3, 2, 1, 64}, Case{3, 2, 2, 160},
                      Case{3, 4, 0, 64}, Case{3, 4, 1, 128}, Case{4, 2, 0, 128}, Case{4, 2, 1, 96},
                      Case{4, 2, 2, 64}, Case{4, 4, 0, 64}, Case{4, 4, 1, 128}, Case{6, 2, 0, 128},
                      Case{6, 2, 1, 64}, Case{6, 2, 2, 96}, Case{6, 4, 0, 64}, Case{6, 4, 1, 128},
                      Case{4, 0, 1, 64}),
    [](const auto &info) { return name(info.param); });

// Each page of a stream starts from its own paper position.
TEST(RoundTripPages, EachPageRebuiltOnItsOwn)
{
    Settings s{4, 2, 1, 64, 3, 0, 0};
    const auto first = testjob::randomPlanes(s, 50, 1, 60, nullptr);
    const auto second = testjob::randomPlanes(s, 90, 2, 30, nullptr);
    const Parsed parsed = parse(testjob::format(s, {first, second}));
    ASSERT_TRUE(parsed.ok());
    const Reconstruction r = reconstruct(parsed.commands, Geometry{4, s.top, s.left});
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.pages.size(), 2u);
    expectExact(r.pages[0], first, "page 1");
    expectExact(r.pages[1], second, "page 2");
}

} // namespace

// A swath record says black or colour but not which colour group.  In a
// six-plane job a second-group swath with no first-group swath before it at
// the same paper position is read as the first group: its dots come back in
// plane 0, and a check against the planes sent reports them.
TEST(RoundTripSixPlanes, LoneSecondGroupSwathReadsAsTheFirstGroup)
{
    Settings s{6, 2, 0, 64, 0, 0, 0};
    testjob::Planes sent = testjob::randomPlanes(s, 20, 5, 0, nullptr);
    for (auto &plane : sent)
        std::fill(plane.bits.begin(), plane.bits.end(), 0);
    sent[3].bits[0] = 1; // one dot, second group only
    const Parsed parsed = parse(testjob::format(s, {sent}));
    const Reconstruction r = reconstruct(parsed.commands, Geometry{6, 0, 0});
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(checkPlane(r.pages[0], 3, sent[3]).exact());
    testjob::Planes moved = sent;
    std::swap(moved[0], moved[3]);
    EXPECT_TRUE(checkPlane(r.pages[0], 0, moved[0]).exact());
}
