// Planes through the formatter and back through the decoder: every dot the
// host sent is laid exactly once, at its row and column, and nothing else.
#include "fctest_planes.h"

#include <gtest/gtest.h>

using namespace fcdecode;
using fctest::JobSpec;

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

void expectExact(const Page &page, const fctest::Planes &sent, const std::string &where)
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
        JobSpec s{c.planes, c.quality, c.passClass, c.pixels, 7, 30, feed};
        const auto sent = fctest::randomPlanes(s, 240, 1234u + feed, 40, gaps);
        const auto stream = fctest::formatPlanes(s, {sent});
        ASSERT_FALSE(stream.empty());
        const Parsed parsed = parse(stream);
        ASSERT_TRUE(parsed.ok()) << parsed.error->offset() << ": " << parsed.error->what();
        const Reconstruction r = reconstruct(parsed.commands, Geometry{c.planes, s.top, s.left});
        ASSERT_TRUE(r.ok()) << r.error->what();
        ASSERT_EQ(r.pages.size(), 1u);
        EXPECT_EQ(r.pages[0].dataDepth, fctest::depthOf(s));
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
    JobSpec s{4, 2, 1, 64, 3, 0, 0};
    const auto first = fctest::randomPlanes(s, 50, 1, 60, nullptr);
    const auto second = fctest::randomPlanes(s, 90, 2, 30, nullptr);
    const Parsed parsed = parse(fctest::formatPlanes(s, {first, second}));
    ASSERT_TRUE(parsed.ok());
    const Reconstruction r = reconstruct(parsed.commands, Geometry{4, s.top, s.left});
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.pages.size(), 2u);
    expectExact(r.pages[0], first, "page 1");
    expectExact(r.pages[1], second, "page 2");
}

// A page whose raster is too large to rebuild (placed far on the paper) is
// rebuilt as its inked area, at its place: checked and aligned as before.  A
// listing places its swaths without laying a dot.
TEST(RoundTripPages, FarPageRebuiltAsItsInkedArea)
{
    JobSpec s{4, 2, 1, 64, 3, 40, 0};
    const auto sent = fctest::randomPlanes(s, 160, 5, 50, [](int row) { return row < 100; });
    const Parsed parsed = parse(fctest::formatPlanes(s, {sent}));
    ASSERT_TRUE(parsed.ok());
    Geometry g{4, s.top, s.left};
    const Reconstruction whole = reconstruct(parsed.commands, g);
    ASSERT_TRUE(whole.ok());
    const Page &w = whole.pages[0];
    EXPECT_EQ(w.top, 0);

    g.maxDotsPerPlane = static_cast<size_t>(w.width) * static_cast<size_t>(w.height) - 1;
    const Reconstruction inked = reconstruct(parsed.commands, g);
    ASSERT_TRUE(inked.ok()) << inked.error->what();
    const Page &page = inked.pages[0];
    EXPECT_GE(page.top, 100);
    EXPECT_LE(page.height, 60);
    expectExact(page, sent, "inked area");
    Geometry paper = g;
    paper.top = paper.left = 0;
    const auto offsets = alignOffsets(reconstruct(parsed.commands, paper), {sent});
    ASSERT_TRUE(offsets);
    EXPECT_EQ(offsets->top, s.top);
    EXPECT_EQ(offsets->left, s.left);

    g.maxDotsPerPlane = 1; // not even the inked area
    EXPECT_NE(std::string(reconstruct(parsed.commands, g).error->what()).find("too large"),
              std::string::npos);
    g.rebuild = false;
    const Reconstruction listed = reconstruct(parsed.commands, g);
    ASSERT_TRUE(listed.ok());
    EXPECT_EQ(listed.swaths.size(), whole.swaths.size());
    EXPECT_TRUE(listed.pages[0].planes.empty());
}

} // namespace

// A swath record says black or colour but not which colour group.  In a
// six-plane job a colour swath alone at its paper position is marked open and
// read as the first group; matched against the planes sent, each open swath
// takes the group whose planes it fits, and the page comes back exact.
TEST(RoundTripSixPlanes, OpenGroupsChosenByTheSentPlanes)
{
    for (const Case c :
         {Case{6, 2, 0, 64}, Case{6, 2, 2, 96}, Case{6, 4, 1, 64}, Case{6, 0, 1, 64}}) {
        SCOPED_TRACE(name(c));
        JobSpec s{c.planes, c.quality, c.passClass, c.pixels, 5, 9, 0};
        // The first group inks the top, the second the bottom, a few rows overlap.
        fctest::Planes sent = fctest::randomPlanes(s, 200, 11, 50, nullptr);
        for (int p = 0; p < 6; ++p)
            for (int y = 0; y < 200; ++y)
                if (p < 3 ? y >= 110 : y < 90)
                    std::fill_n(sent[p].bits.begin() + y * sent[p].width, sent[p].width, 0);
        const Parsed parsed = parse(fctest::formatPlanes(s, {sent}));
        ASSERT_TRUE(parsed.ok());
        Geometry g{6, s.top, s.left};
        const Reconstruction guessed = reconstruct(parsed.commands, g);
        ASSERT_TRUE(guessed.ok());
        size_t open = 0;
        for (const SwathPlacement &sp : guessed.swaths)
            open += sp.groupOpen;
        ASSERT_GT(open, 0u);
        EXPECT_FALSE(checkPlane(guessed.pages[0], 3, sent[3]).exact()) << "read as the first group";

        const GroupChoice choice = chooseOpenGroups(parsed.commands, g, {sent});
        EXPECT_EQ(choice.open, open);
        EXPECT_GT(choice.second, 0u);
        const Reconstruction chosen = reconstruct(parsed.commands, g);
        ASSERT_TRUE(chosen.ok());
        expectExact(chosen.pages[0], sent, name(c));
    }
}

// What the stream says about its job: plane count, quality, data mode and
// margin, without being told.
TEST(Infer, PlanesQualityAndModeFromTheStream)
{
    struct Want {
        JobSpec s;
        int planes;
        std::vector<int> also;
        int quality;
        int dataMode;
        int margin;
    };
    const Want cases[] = {
        {{1, 2, 1, 64, 0, 0, 0}, 1, {}, 2, 2, 65},  {{1, 4, 0, 64, 0, 0, 1}, 1, {4}, 4, 3, 0},
        {{3, 0, 1, 64, 0, 0, 0}, 3, {6}, 0, 2, 65}, {{4, 2, 2, 64, 0, 0, 0}, 4, {}, 2, 2, 65},
        {{4, 4, 1, 64, 0, 0, 0}, 4, {}, 4, 3, 130}, {{6, 2, 0, 64, 0, 0, 0}, 6, {}, 2, 2, 65},
    };
    for (const Want &w : cases) {
        SCOPED_TRACE(std::to_string(w.s.planes) + " planes, quality " +
                     std::to_string(w.s.quality));
        const auto sent = fctest::randomPlanes(w.s, 60, 3, 60, nullptr);
        const JobFacts f = inferJob(parse(fctest::formatPlanes(w.s, {sent})).commands);
        EXPECT_EQ(f.planes, w.planes) << f.planesReason;
        EXPECT_EQ(f.alsoPlanes, w.also);
        EXPECT_FALSE(f.contradicts);
        EXPECT_EQ(f.qualities, std::vector<int>{w.quality});
        EXPECT_EQ(f.dataModes, std::vector<int>{w.dataMode});
        EXPECT_EQ(f.marginColumns, std::vector<int>{w.margin});
    }
    // Four planes with black ink only still show the 48-nozzle black pen of
    // data mode 2.
    JobSpec s{4, 2, 0, 64, 0, 0, 0};
    auto sent = fctest::randomPlanes(s, 30, 4, 60, nullptr);
    for (int p = 0; p < 3; ++p)
        std::fill(sent[p].bits.begin(), sent[p].bits.end(), 0);
    EXPECT_EQ(inferJob(parse(fctest::formatPlanes(s, {sent})).commands).planes, 4);
    EXPECT_EQ(inferJob({}).hasSwaths, false);

    // Two jobs in one file, black ink of four planes then one plane, fit no
    // count: read as one plane, said so, and the four-plane swaths do not fit.
    JobSpec one{1, 2, 0, 64, 0, 0, 0};
    auto both = fctest::formatPlanes(s, {sent});
    const auto second = fctest::formatPlanes(one, {fctest::randomPlanes(one, 20, 5, 60, nullptr)});
    both.insert(both.end(), second.begin(), second.end());
    const Parsed parsed = parse(both);
    ASSERT_TRUE(parsed.ok());
    const JobFacts mixed = inferJob(parsed.commands);
    EXPECT_TRUE(mixed.contradicts);
    EXPECT_EQ(mixed.planes, 1);
    EXPECT_EQ(mixed.qualities.size(), 2u);
    EXPECT_FALSE(reconstruct(parsed.commands, Geometry{mixed.planes, 0, 0}).ok());
}
