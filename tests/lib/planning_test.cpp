// Swath planning: nozzle assignment, the scheduler's runs and the windows
// each plane prints.
#include "support.h"

#include <gtest/gtest.h>

#include <tuple>

using namespace fctest;

namespace {

// One plane's window in one composed swath.
struct Window {
    int32_t runRow; // the row the scheduler ran with
    int32_t base;   // bandBaseRow after the iteration's advance
    int plane;
    int32_t first, last;
    int firstNozzle;
    bool operator==(const Window &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Window &w)
{
    return os << "{run " << w.runRow << " base " << w.base << " plane " << w.plane << " rows "
              << w.first << "-" << w.last << " nozzle " << w.firstNozzle << "}";
}

std::vector<Window> windows;

uint8_t recordWindows(FCJob *job, int16_t group)
{
    const FCState *s = fcState(job);
    int first = 0, count = 1, nozzles = s->blackPenNozzles;
    if (group == colorGroup || group == secondColorGroup) {
        first = group == colorGroup ? 0 : 3;
        count = 3;
        nozzles = s->colorPenNozzles;
    } else if (s->planeEnd == 4) {
        first = 3;
    }
    for (int p = first; p < first + count; ++p) {
        const int rows = s->passRows[p];
        if (rows == 0)
            continue;
        windows.push_back({s->lastRow, s->bandBaseRow, p, s->printedThrough[p],
                           s->printedThrough[p] + rows - 1, nozzles - rows});
    }
    return composeSwathReference(job, group);
}

class Planning : public ::testing::Test {
  protected:
    Fresh fresh;
    void SetUp() override
    {
        windows.clear();
        fcTestUseComposer(recordWindows);
    }
    // Feeds rows 0..last, inked in every plane, and returns the windows of
    // the runs made with a row up to last.
    static std::vector<Window> windowsThrough(OpenPage &page, int32_t last, int onlyPlane = -1)
    {
        Bytes strip = page.strip(0xFF);
        for (int32_t row = 0; row <= last; ++row) {
            Bytes copy = strip;
            FCOutputStrip(&page.job, copy.data(), row, 0, 8);
        }
        std::vector<Window> out;
        for (const auto &w : windows)
            if (w.runRow <= last && (onlyPlane < 0 || w.plane == onlyPlane))
                out.push_back(w);
        return out;
    }
};

TEST_F(Planning, OnePassThreeColourPlanes)
{
    OpenPage page(3, 64, 2, 0);
    EXPECT_EQ(windowsThrough(page, 47), (std::vector<Window>{
                                            {15, 15, 0, 0, 15, 0},
                                            {31, 31, 0, 16, 31, 0},
                                            {31, 31, 1, 0, 11, 4},
                                            {47, 47, 0, 32, 47, 0},
                                            {47, 47, 1, 12, 27, 0},
                                            {47, 47, 2, 0, 7, 8},
                                        }));
}

TEST_F(Planning, TwoPassesThreeColourPlanes)
{
    OpenPage page(3, 64, 2, 1);
    EXPECT_EQ(windowsThrough(page, 23), (std::vector<Window>{
                                            {15, 7, 0, 0, 7, 8},
                                            {15, 15, 0, 0, 15, 0},
                                            {23, 23, 0, 8, 23, 0},
                                            {23, 23, 1, 0, 3, 12},
                                        }));
    // Each row keeps the nozzle of its first pass.
    for (int r = 0; r < 16; ++r)
        EXPECT_EQ(page.state()->rowNozzle[0][r], 8 + r % 8) << r;
}

TEST_F(Planning, FourPassesThreeColourPlanes)
{
    OpenPage page(3, 64, 2, 2);
    EXPECT_EQ(windowsThrough(page, 23, 0), (std::vector<Window>{
                                               {15, 3, 0, 0, 3, 12},
                                               {15, 7, 0, 0, 7, 8},
                                               {15, 11, 0, 0, 11, 4},
                                               {15, 15, 0, 0, 15, 0},
                                               {19, 19, 0, 4, 19, 0},
                                               {23, 23, 0, 8, 23, 0},
                                           }));
}

TEST_F(Planning, TwoPassesFourPlanesBlackPrintsEveryThirdRun)
{
    OpenPage page(4, 64, 2, 1);
    EXPECT_EQ(windowsThrough(page, 71, 3), (std::vector<Window>{
                                               {23, 23, 3, 0, 23, 24},
                                               {47, 47, 3, 0, 47, 0},
                                               {71, 71, 3, 24, 71, 0},
                                           }));
}

// Nozzle assignment on a hand-made band: rows 0..last of plane 0 stored in
// state 1 (threshold 8) at page start.
TEST_F(Planning, ThresholdsLimitTheAdvanceAndFlagThePlane)
{
    const struct {
        int32_t last;
        int finishedRow; // a row in state 16 inside the walk, or -1
        uint16_t advance;
        int16_t passRows;
    } cases[] = {
        {7, -1, 8, 8}, // row 0 exactly at its threshold: no lowering, flagged
        {5, -1, 6, 6}, // two above it: flagged
        {4, -1, 5, 0}, // three above it: not flagged
        {5, 5, 6, 6},  // a finished row still uses up a nozzle index
        {9, -1, 8, 8}, // rows beyond the threshold hold the paper back
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.last);
        OpenPage page(3, 64, 2, 1);
        FCState *s = page.state();
        for (int r = 0; r <= c.last; ++r)
            s->rowPassState[0][r] = r == c.finishedRow ? passFinished : passFirstOfTwo;
        s->rowsStored[0] = c.last + 1;
        s->lastRow = c.last;
        EXPECT_EQ(assignNozzles(&page.job, c.last), c.advance);
        EXPECT_EQ(s->bandBaseRow, -1 + c.advance);
        EXPECT_EQ(s->passRows[0], c.passRows);
        EXPECT_EQ(s->passRows[1], 0);
    }
}

TEST_F(Planning, PlaneWithNothingWithinReachDoesNotLimit)
{
    OpenPage page(3, 64, 2, 0);
    FCState *s = page.state();
    for (int p = 0; p < 3; ++p) {
        for (int r = 0; r < 16; ++r)
            s->rowPassState[p][r] = passOnly;
        s->rowsStored[p] = 16;
    }
    s->lastRow = 15;
    EXPECT_EQ(assignNozzles(&page.job, 15), 16);
    EXPECT_EQ(s->passRows[0], 16);
    EXPECT_EQ(s->passRows[1], 0) << "lag 20: rows not within reach";
    EXPECT_EQ(s->passRows[2], 0);
}

// During a flush the windows stop at the rows stored.
TEST_F(Planning, FlushWindowsStopAtRowsStored)
{
    OpenPage page(3, 64, 2, 0);
    FCState *s = page.state();
    for (int p = 0; p < 3; ++p)
        for (int r = 0; r < 65; ++r)
            s->rowNozzle[p][r] = -7;
    Bytes strip = page.strip(0xFF);
    for (int32_t row = 0; row < 5; ++row) {
        Bytes copy = strip;
        FCOutputStrip(&page.job, copy.data(), row, 0, 8);
    }
    FCEndPage(&page.job);
    ASSERT_FALSE(windows.empty());
    for (int p = 0; p < 3; ++p) {
        for (int r = 0; r < 5; ++r)
            EXPECT_NE(s->rowNozzle[p][r], -7) << "plane " << p << " row " << r;
        for (int r = 5; r < 65; ++r)
            EXPECT_EQ(s->rowNozzle[p][r], -7) << "plane " << p << " row " << r;
    }
    InkUsage usage;
    FCGetInkUsage(&page.job, &usage);
    EXPECT_EQ(usage.dots[0], 5u * 64);
    EXPECT_EQ(usage.dots[2], 5u * 64);
}

} // namespace
