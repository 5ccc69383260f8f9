// The edges of what the formatter accepts: the widest page of each data
// mode and plane group, just past it, and row numbers at and above
// FC_MAX_ROW.
#include "fc_limits.h"
#include "fcdecode.h"
#include "fcstate.h"
#include "fctest_planes.h"
#include "fctest_stream.h"
#include "support.h"

#include <gtest/gtest.h>

#include <climits>

using namespace fc;

namespace {

struct Widest {
    uint8_t planes;
    uint8_t quality;
    uint16_t width; // as fc.h documents it
};

class WidestPage : public ::testing::TestWithParam<Widest> {};

// At the widest width a page with ink from the first to the last column
// is laid dot for dot; 16 pixels more is refused by FCStartDoc and by
// FCStartPage.
TEST_P(WidestPage, LaidExactlyAndOneStepWiderRefused)
{
    const Widest w = GetParam();
    ASSERT_EQ(FCMaxPixelWidth(w.planes, w.quality), w.width);
    fctest::sent().clear();
    FCJob job = fctest::makeJob(w.planes, w.width, w.quality, 1);
    ASSERT_EQ(FCStartDoc(&job), 1);
    ASSERT_EQ(FCStartPage(&job), 1);
    const int bytesPerRow = static_cast<FCState *>(job.state)->bytesPerRow;
    const int bits = 8 * bytesPerRow;
    const int rows = 40;
    fctest::Planes sent(w.planes, fcdecode::Bitmap{bits, rows, {}});
    std::vector<uint8_t> strip;
    uint32_t seed = 99;
    for (auto &plane : sent)
        plane.bits.assign(size_t(bits) * rows, 0);
    for (int y = 0; y < rows; ++y) {
        for (int p = 0; p < w.planes; ++p)
            for (int x = 0; x < bits; ++x) {
                seed = seed * 1664525u + 1013904223u;
                // Solid at both edges, sparse between.
                sent[p].bits[size_t(y) * bits + x] = x < 16 || x >= bits - 16 || (seed >> 28) == 0;
            }
        fctest::packRow(sent, y, strip);
        FCOutputStrip(&job, strip.data(), y, 0, bytesPerRow);
    }
    FCEndPage(&job);
    FCEndDoc(&job);

    const fcdecode::Parsed parsed = fcdecode::parse(fctest::sentStream());
    ASSERT_TRUE(parsed.ok()) << parsed.error->offset() << ": " << parsed.error->what();
    for (const auto &c : parsed.commands)
        EXPECT_LT(c.length, 65536u);
    const fcdecode::Reconstruction r =
        fcdecode::reconstruct(parsed.commands, fcdecode::Geometry{w.planes, 0, 0});
    ASSERT_TRUE(r.ok()) << r.error->what();
    ASSERT_EQ(r.pages.size(), 1u);
    for (int p = 0; p < w.planes; ++p) {
        const fcdecode::PlaneCheck c = fcdecode::checkPlane(r.pages[0], p, sent[p]);
        EXPECT_TRUE(c.exact()) << "plane " << p << ": missing " << c.missing << ", extra "
                               << c.extra << ", twice " << c.twice;
    }

    FCJob wider = fctest::makeJob(w.planes, uint16_t(w.width + 16), w.quality, 1);
    EXPECT_EQ(FCStartDoc(&wider), 0);
    FCEndDoc(&wider);
    FCJob grown = fctest::makeJob(w.planes, w.width, w.quality, 1);
    ASSERT_EQ(FCStartDoc(&grown), 1);
    grown.pixelWidth = uint16_t(w.width + 16);
    EXPECT_EQ(FCStartPage(&grown), 0);
    FCEndDoc(&grown);
}

INSTANTIATE_TEST_SUITE_P(EachDataModeAndGroup, WidestPage,
                         ::testing::Values(Widest{1, 2, 9344}, Widest{3, 2, 10896},
                                           Widest{4, 2, 10896}, Widest{6, 2, 10896},
                                           Widest{1, 4, 5456}, Widest{3, 4, 5440},
                                           Widest{4, 4, 5440}, Widest{6, 4, 5440}),
                         [](const auto &info) {
                             return std::to_string(info.param.planes) + "planes_q" +
                                    std::to_string(info.param.quality);
                         });

// Rows above FC_MAX_ROW (among them 2^31 - 2) are refused without effect;
// FC_MAX_ROW itself is taken and its dots are laid.
TEST(HugeRows, AboveTheLimitRefusedTheLimitItselfWorks)
{
    for (const uint8_t planes : {1, 4, 6}) {
        SCOPED_TRACE(int(planes));
        robust::digest() = {};
        FCJob job = fctest::makeJob(planes, 32, 2, 1);
        job.writeProc = robust::digestCommand;
        ASSERT_EQ(FCStartDoc(&job), 1);
        ASSERT_EQ(FCStartPage(&job), 1);
        std::vector<uint8_t> strip(size_t{planes} * 4, 0xFF);
        const uint64_t before = robust::digest().commands;
        for (const int32_t row : {INT32_MAX - 1, INT32_MAX, FC_MAX_ROW + 1}) {
            std::vector<uint8_t> copy = strip;
            FCOutputStrip(&job, copy.data(), row, 0, 4);
            EXPECT_EQ(robust::digest().commands, before) << row;
            EXPECT_EQ(static_cast<FCState *>(job.state)->lastRow, -1) << row;
        }
        // Row 0, then a gap of FC_MAX_ROW rows, then the last rows allowed.
        for (const int32_t row : {0, FC_MAX_ROW - 1, FC_MAX_ROW}) {
            std::vector<uint8_t> copy = strip;
            FCOutputStrip(&job, copy.data(), row, 0, 4);
        }
        std::vector<uint8_t> copy = strip;
        FCOutputStrip(&job, copy.data(), FC_MAX_ROW + 1, 0, 4); // still refused
        FCEndPage(&job);
        InkUsage usage;
        FCGetInkUsage(&job, &usage);
        for (int p = 0; p < planes; ++p)
            EXPECT_EQ(usage.dots[p], 3u * 32u) << "plane " << p;
        EXPECT_FALSE(robust::digest().malformed);
        FCEndDoc(&job);
    }
}

} // namespace
