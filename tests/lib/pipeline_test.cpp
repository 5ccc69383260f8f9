// Page setup, strip intake, the row store, bands and the pass states.
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

using namespace fctest;

namespace {

class Pipeline : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture object for every test, so no test shares its Fresh with
    // another.
    Fresh fresh;
};

TEST_F(Pipeline, PageStartCommandsAndOrigin)
{
    // With feed 0 the origin is the left offset plus 65, or plus 130 at quality 4, in 16 bits:
    // 65500 + 65 = 65565 wraps to 29. With a non-zero feed it is the left offset itself, and the
    // page start sends a second command.
    const struct {
        uint8_t feed, quality;
        uint16_t left;
        std::vector<Bytes> commands;
        uint16_t origin;
    } cases[] = {
        {0, 2, 100, {{0x1B, 0x2A, 0x07, 0x73, 0x31}}, 165},
        {0, 4, 100, {{0x1B, 0x2A, 0x07, 0x73, 0x31}}, 230},
        {0, 2, 65500, {{0x1B, 0x2A, 0x07, 0x73, 0x31}}, 29},
        {1, 2, 100, {{0x1B, 0x2A, 0x07, 0x73, 0x30}, {0x1B, 0x2A, 0x07, 0x65}}, 100},
        {2, 4, 7, {{0x1B, 0x2A, 0x07, 0x73, 0x30}, {0x1B, 0x2A, 0x07, 0x65}}, 7},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "feed " << int(c.feed) << " left " << c.left);
        // Cleared before FCStartDoc, so the comparison below also shows that starting the document
        // sends nothing of its own.
        sent().clear();
        FCJob job = makeJob(1, 64, c.quality);
        job.feedFlag = c.feed;
        job.leftOffset = c.left;
        job.topOffset = 33;
        ASSERT_EQ(FCStartDoc(&job), 1);
        ASSERT_EQ(FCStartPage(&job), 1);
        std::vector<Bytes> got;
        for (const auto &cmd : sent())
            got.push_back(cmd.bytes);
        EXPECT_EQ(got, c.commands);
        const FCState *s = stateOf(job);
        EXPECT_EQ(s->originColumn, c.origin);
        EXPECT_EQ(s->pendingAdvance, 33); // waits for the first swath
        EXPECT_EQ(s->lastRow, -1);
        EXPECT_EQ(s->swathPending, 0);
        FCEndDoc(&job);
    }
}

// The mode depends on both settings: class 1 gives mode 1 at quality 2 but mode 0 at quality 3.
// Modes 0, 1 and 2 stand for one, two and four passes. Odd qualities and the classes 6 and 7 give
// mode 0 throughout.
TEST_F(Pipeline, PassModeTable)
{
    // Rows: passClass 0..7; columns: qualityLevel 0..5.
    const uint8_t expected[8][6] = {
        {0, 0, 0, 0, 0, 0}, {1, 0, 1, 0, 1, 0}, {2, 0, 2, 0, 1, 0}, {2, 0, 2, 0, 1, 0},
        {0, 0, 2, 0, 1, 0}, {0, 0, 2, 0, 1, 0}, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0},
    };
    FCJob job = makeJob(4, 64);
    ASSERT_EQ(FCStartDoc(&job), 1);
    for (uint8_t passClass = 0; passClass < 8; ++passClass) {
        for (uint8_t quality = 0; quality < 6; ++quality) {
            job.passClass = passClass;
            job.qualityLevel = quality;
            // A value no cell of the table holds, so a page start that left the field alone would
            // be noticed.
            job.passMode = 99;
            ASSERT_EQ(FCStartPage(&job), 1);
            EXPECT_EQ(job.passMode, expected[passClass][quality])
                << "class " << int(passClass) << " quality " << int(quality);
        }
    }
    FCEndDoc(&job);
}

TEST_F(Pipeline, HeadGeometryByPlaneCountAndDataMode)
{
    // A plane's nozzles are base plus extra: the black plane of a four-plane job has 16 + 32 = 48,
    // its colour planes 16. The lag is how many rows later a plane's nozzles reach the same paper
    // row, 20 rows apart from one colour to the next. A 0 under black or colour means that this
    // pen is not checked.
    const struct {
        uint8_t planes, quality;
        int base;
        std::vector<int> extra, kind, lag;
        int black, colour;
    } cases[] = {
        {1, 2, 56, {0}, {1}, {0}, 56, 0},
        {1, 4, 48, {0}, {2}, {0}, 48, 0},
        {3, 2, 16, {0, 0, 0}, {0, 0, 0}, {0, 20, 40}, 0, 16},
        {3, 4, 16, {0, 0, 0}, {0, 0, 0}, {0, 20, 40}, 0, 16},
        {4, 2, 16, {0, 0, 0, 32}, {0, 0, 0, 2}, {0, 20, 40, 0}, 48, 16},
        {4, 4, 16, {0, 0, 0, 32}, {0, 0, 0, 2}, {0, 20, 40, 0}, 48, 16},
        {6, 2, 16, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {0, 20, 40, 0, 20, 40}, 0, 16},
        {6, 4, 16, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {0, 20, 40, 0, 20, 40}, 0, 16},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.planes) << " planes, quality " << int(c.quality));
        OpenPage page(c.planes, 64, c.quality);
        ASSERT_TRUE(page.started);
        const FCState *s = page.state();
        EXPECT_EQ(s->baseNozzles, c.base);
        EXPECT_EQ(s->planeBegin, 0);
        EXPECT_EQ(s->planeEnd, c.planes);
        for (int p = 0; p < c.planes; ++p) {
            EXPECT_EQ(s->extraNozzles[p], c.extra[p]) << p;
            EXPECT_EQ(s->planeHeadKind[p], c.kind[p]) << p;
            EXPECT_EQ(s->planeLag[p], c.lag[p]) << p;
        }
        if (c.black) {
            EXPECT_EQ(s->blackPenNozzles, c.black);
        }
        if (c.colour) {
            EXPECT_EQ(s->colorPenNozzles, c.colour);
        }
        // Stored as a little-endian 16-bit word, 0x0080 is the top bit of the first byte in memory
        // and 0x8000 the top bit of the second. Pixel 0 is thus the leftmost bit of the first
        // byte, and nozzle 8 opens the second.
        EXPECT_EQ(s->pixelBits[0], 0x0080);
        EXPECT_EQ(s->nozzleBits[8], 0x8000);
        // Before anything is printed, the first scheduler run is due after one full base column of
        // rows.
        EXPECT_EQ(s->swathInterval, c.base);
    }
}

TEST_F(Pipeline, ShinglingTables)
{
    OpenPage page(4);
    const FCState *s = page.state();
    // The rows are the head kinds with 16, 56 and 48 nozzles, the columns the pass states 0 to 6.
    // Each entry is a fraction of the nozzle count: half in state 1, three quarters, half and a
    // quarter in states 3, 4 and 5, and nothing in 0, 2 and 6. For 56 nozzles that makes 28, then
    // 42, 28 and 14.
    const int16_t thresholds[3][7] = {
        {0, 8, 0, 12, 8, 4, 0}, {0, 28, 0, 42, 28, 14, 0}, {0, 24, 0, 36, 24, 12, 0}};
    for (int k = 0; k < 3; ++k)
        for (int st = 0; st < 7; ++st)
            EXPECT_EQ(s->passThreshold[k][st], thresholds[k][st]) << k << "," << st;
    // The two-pass masks are complements: 0xAAAA and 0x5555 share no bit and together fill the
    // word, so each dot is laid exactly once. The four-pass masks set every fourth bit, a quarter
    // of the dots.
    EXPECT_EQ(s->maskTables[0][0], 0xAAAA);
    EXPECT_EQ(s->maskTables[0][1], 0x5555);
    EXPECT_EQ(s->maskTables[2][0], 0x8888);
    EXPECT_EQ(s->maskTables[2][3], 0x1111);
}

TEST_F(Pipeline, BuffersAreReobtainedOnlyWhenTheDataModeChanges)
{
    FCJob job = makeJob(4, 64, 2);
    ASSERT_EQ(FCStartDoc(&job), 1);
    const struct {
        uint8_t quality;
        // Quality 4 is the one step with a data depth of 2. Going 2 to 0 keeps the depth and the
        // buffers, while 2 to 4 and 4 to 3 change the depth and replace all six.
        bool reobtained;
    } steps[] = {{2, false}, {0, false}, {2, false}, {4, true}, {4, false}, {3, true}, {0, false}};
    for (const auto &step : steps) {
        // Reset in each step, so the counts are those of a single FCStartPage.
        fcTestResetCounters();
        job.qualityLevel = step.quality;
        ASSERT_EQ(FCStartPage(&job), 1);
        EXPECT_EQ(fcTestAllocations(), step.reobtained ? 6 : 0) << int(step.quality);
        EXPECT_EQ(fcTestReleases(), step.reobtained ? 6 : 0) << int(step.quality);
        EXPECT_EQ(stateOf(job)->dataDepth, step.quality == 4 ? 2 : 1);
        EXPECT_EQ(FCEndPage(&job), 7);
    }
    FCEndDoc(&job);
}

// The host changed what the buffers were sized for: the page re-validates
// and re-obtains them, or is refused and nothing is stored.
TEST_F(Pipeline, ChangedWidthOrPlanesAreRevalidated)
{
    FCJob job = makeJob(3, 64, 2);
    ASSERT_EQ(FCStartDoc(&job), 1);
    job.pixelWidth = 128;
    ASSERT_EQ(FCStartPage(&job), 1);
    // 128 pixels at one bit each are 16 bytes.
    EXPECT_EQ(stateOf(job)->bytesPerRow, 16);
    FCEndPage(&job);

    job.planeCount = 4;
    ASSERT_EQ(FCStartPage(&job), 1);
    EXPECT_EQ(stateOf(job)->planeEnd, 4);
    EXPECT_NE(stateOf(job)->bandChunks[3], nullptr);
    FCEndPage(&job);

    job.planeCount = 5;
    // Five planes are not a supported count. The refusal leaves no page open, so the strip that
    // follows must be ignored.
    EXPECT_EQ(FCStartPage(&job), 0);
    Bytes strip(64, 0xFF);
    sent().clear();
    FCOutputStrip(&job, strip.data(), 0, 0, 16);
    EXPECT_EQ(stateOf(job)->rowsStored[0], 0);
    // Ending a page that never opened returns the same 7 as a normal end and still sends the
    // eject.
    EXPECT_EQ(FCEndPage(&job), 7);
    EXPECT_EQ(sent().size(), 1u) << "only the eject";

    job.planeCount = 4;
    job.qualityLevel = 4;
    job.pixelWidth = 5456; // fits one black plane, not colour planes in data mode 3
    EXPECT_EQ(FCStartPage(&job), 0);
    job.pixelWidth = 5440;
    // The refusal does not stick: the same job is accepted as soon as its width fits. The widest
    // colour page here is between these two widths, which are one step of 16 pixels apart.
    EXPECT_EQ(FCStartPage(&job), 1);
    FCEndDoc(&job);
}

TEST_F(Pipeline, AlignmentZeroesTheGainedBytesInEveryPlane)
{
    OpenPage page(3, 1600); // 200 bytes a plane row
    Bytes strip = page.strip(0xFF);
    // The range is widened to whole 16-bit words, 5..9 becoming 4..10. The gained bytes 4 and 9
    // were not part of the host's range, so they are zeroed in the strip itself, once per plane at
    // offsets 0, 200 and 400.
    FCOutputStrip(&page.job, strip.data(), 0, 5, 9);
    for (int i : {4, 204, 404, 9, 209, 409})
        EXPECT_EQ(strip[i], 0) << i;
    // The neighbours on both sides of the widened range and the bytes inside the original one must
    // keep their ink.
    for (int i : {3, 5, 8, 10, 203, 205, 410})
        EXPECT_EQ(strip[i], 0xFF) << i;
    const FCState *s = page.state();
    for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(s->rowLeft[p][0], 4);
        EXPECT_EQ(s->rowRight[p][0], 10);
    }

    Bytes even = page.strip(0xFF);
    FCOutputStrip(&page.job, even.data(), 1, 4, 10);
    EXPECT_EQ(even, page.strip(0xFF)) << "even bounds leave the strip alone";

    // The same odd bound twice: one word, both bytes just zeroed, so blank.
    Bytes same = page.strip(0xFF);
    FCOutputStrip(&page.job, same.data(), 2, 7, 7);
    EXPECT_EQ(same[6], 0);
    EXPECT_EQ(same[7], 0);
    // Left at the row width and right at 0 is how a blank row is marked. With left above right, a
    // loop over the extents does nothing, and taking the minimum and maximum with other rows
    // leaves those unchanged.
    EXPECT_EQ(s->rowLeft[0][2], 200);
    EXPECT_EQ(s->rowRight[0][2], 0);
}

TEST_F(Pipeline, RowStoreRecordsExtentsAndCopiesOnlyTheRange)
{
    OpenPage page(3, 1600);
    const FCState *s = page.state();
    Bytes strip = page.strip(0);
    // Plane 0: ink at bytes 10 and 13 only, and outside the range at 2 and 60.
    strip[10] = 0x01;
    strip[13] = 0x80;
    strip[2] = 0xFF;
    strip[60] = 0xFF;
    // Plane 1: blank inside the range.  Plane 2: ink in the first and last words.
    strip[400 + 4] = 0x10;
    strip[400 + 49] = 0x01;
    // Extents are in whole words: ink at bytes 10 and 13 lies in the words 10..12 and 12..14,
    // which gives 10 and 14. Bytes 2 and 60 lie outside 4..50 and must count neither for the
    // extents nor for the copy.
    FCOutputStrip(&page.job, strip.data(), 0, 4, 50);

    EXPECT_EQ(s->rowLeft[0][0], 10);
    EXPECT_EQ(s->rowRight[0][0], 14);
    EXPECT_EQ(s->rowLeft[1][0], 200);
    EXPECT_EQ(s->rowRight[1][0], 0);
    EXPECT_EQ(s->rowLeft[2][0], 4);
    EXPECT_EQ(s->rowRight[2][0], 50);
    for (int p = 0; p < 3; ++p)
        EXPECT_EQ(s->rowPassState[p][0], passOnly) << "blank planes get the state too";

    Bytes slot0(bandSlot(s, 0, 0), bandSlot(s, 0, 0) + 200);
    Bytes want0(200, 0);
    // The whole slot is compared, so ink taken from outside the range or left over from an earlier
    // row would show.
    want0[10] = 0x01;
    want0[13] = 0x80;
    EXPECT_EQ(slot0, want0);
    const uint8_t *slot1 = bandSlot(s, 1, 0);
    EXPECT_EQ(Bytes(slot1, slot1 + 200), Bytes(200, 0));
    const uint8_t *slot2 = bandSlot(s, 2, 0);
    EXPECT_EQ(slot2[4], 0x10);
    EXPECT_EQ(slot2[49], 0x01);

    // An empty range stores every plane blank, whatever the strip holds.
    Bytes full = page.strip(0xFF);
    // A begin above the end counts as empty, just like two equal bounds.
    FCOutputStrip(&page.job, full.data(), 1, 30, 20);
    for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(s->rowLeft[p][1], 200);
        EXPECT_EQ(s->rowRight[p][1], 0);
    }
}

// The row copies (the fast one copies the whole range while it finds the
// ink) leave the same slot and extents as the definition: ink from the first
// to past the last non-zero word of the range, zeros everywhere else.
TEST_F(Pipeline, RowCopiesAgreeWithTheDefinition)
{
    std::mt19937 rng(25);
    // Widths on and off multiples of 32 make a copy that works in larger blocks deal with the
    // remainder too; 2 is a single word.
    for (int16_t bytesPerRow : {2, 32, 34, 64, 638, 1240}) {
        for (int trial = 0; trial < 300; ++trial) {
            // Both bounds are even, as the row copies get them after the alignment, and may equal
            // the row width. They are drawn independently, so begin often lies above end and the
            // empty range is covered as well.
            int16_t begin = int16_t(2 * (rng() % (bytesPerRow / 2 + 1)));
            int16_t end = int16_t(2 * (rng() % (bytesPerRow / 2 + 1)));
            if (trial % 3 == 0) { // whole rows, the usual call
                begin = 0;
                end = bytesPerRow;
            }
            Bytes strip(size_t(bytesPerRow), 0);
            switch (trial % 5) {
            case 0: break; // blank
            case 1:        // dense, ink outside the range too
                for (auto &b : strip)
                    b = uint8_t(rng() | 1);
                break;
            case 2: // one word somewhere, the ends most often
                // begin can equal the row width, one past the last byte; the remainder brings that
                // index back to 0.
                strip[size_t(trial % 2 ? begin : std::max(0, end - 1)) % strip.size()] = 0x80;
                strip[rng() % strip.size()] |= uint8_t(trial % 7 == 0 ? 0x01 : 0);
                break;
            default: // sparse
                for (auto &b : strip)
                    b = uint8_t(rng() & rng() & rng() & rng());
                break;
            }
            if (trial % 2 == 0) // ink outside the range, which no copy may read
                for (int b = 0; b < bytesPerRow; ++b)
                    if (b < begin || b >= end)
                        strip[size_t(b)] = 0xFF;
            // The expected result, worked out word by word from the definition. The starting
            // values are those of a blank row and remain when no word holds ink, or when begin is
            // above end and the loop does not run.
            int16_t left = bytesPerRow;
            int16_t right = 0;
            for (int w = begin / 2; w < end / 2; ++w)
                if (strip[size_t(2 * w)] != 0 || strip[size_t(2 * w + 1)] != 0) {
                    left = std::min<int16_t>(left, int16_t(2 * w));
                    right = int16_t(2 * w + 2);
                }
            Bytes want(size_t(bytesPerRow), 0);
            for (int b = left; b < right; ++b)
                want[size_t(b)] = strip[size_t(b)];
            for (RowCopyFn copy : {copyRowPortable, copyRowFast}) {
                // Filled with a pattern so that a byte the copy fails to write differs from the
                // expected zero.
                Bytes slot(size_t(bytesPerRow), 0xA5);
                const RowInk ink = copy(slot.data(), strip.data(), begin, end, bytesPerRow);
                const std::string where = "width " + std::to_string(bytesPerRow) + " range " +
                                          std::to_string(begin) + "-" + std::to_string(end);
                ASSERT_EQ(ink.left, left) << where;
                ASSERT_EQ(ink.right, right) << where;
                ASSERT_EQ(slot, want) << where;
            }
        }
    }
    // A blank row reads no strip.
    for (RowCopyFn copy : {copyRowPortable, copyRowFast}) {
        Bytes slot(64, 0xA5);
        // The range 64, 0 is the blank marking itself, left at the width and right at 0. With a
        // null strip, reading even one byte would crash.
        const RowInk ink = copy(slot.data(), nullptr, 64, 0, 64);
        EXPECT_EQ(ink.left, 64);
        EXPECT_EQ(ink.right, 0);
        EXPECT_EQ(slot, Bytes(64, 0));
    }
}

TEST_F(Pipeline, RingPositionsAndBandSlots)
{
    OpenPage page(3);
    const FCState *s = page.state();
    // Pass states are kept in a ring of 65 rows, so rows 0 and 65 share a position and rows 0 and
    // 45 do not.
    EXPECT_EQ(ringPos(s, 0), ringPos(s, 65));
    EXPECT_NE(ringPos(s, 0), ringPos(s, 45));
    // The bands differ in depth by plane: plane 1 reuses its slots after 45 rows, while plane 0
    // still has a slot of its own for row 64. Code that takes one plane's depth for another's
    // would overwrite rows not yet printed.
    EXPECT_EQ(bandSlot(s, 1, 0), bandSlot(s, 1, 45));
    EXPECT_NE(bandSlot(s, 0, 0), bandSlot(s, 0, 45));
    EXPECT_EQ(bandSlot(s, 0, 64), s->bandChunks[0] + 64 * s->bytesPerRow);
}

TEST_F(Pipeline, GapsAreFilledOrFlushed)
{
    // A second row of -1 means that no second strip is sent, and an advance of -1 that the advance
    // is not checked. The limit is a step of 125 from the last row, which starts at -1: first row
    // 124 is a step of 125 and is filled with blanks, first row 125 a step of 126 and skipped.
    const struct {
        int32_t first, second;
        int32_t printedFrom; // the band's first row after the second strip
        int16_t advanceAdded;
    } cases[] = {
        {0, -1, 0, 0},       // first row 0 stored directly
        {124, -1, 0, -1},    // 124 blank rows before it
        {125, -1, 125, 125}, // long gap on the first row: exactly row
        {0, 125, 0, -1},     // gap 125: blank rows
        {0, 126, 126, -1},   // gap 126: flush and a new band
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << ", " << c.second);
        OpenPage page(3);
        FCState *s = page.state();
        Bytes strip = page.strip(0);
        // An empty range makes each strip a blank row, so what changes in the state comes from the
        // row numbers alone.
        FCOutputStrip(&page.job, strip.data(), c.first, 0, 0);
        int32_t last = c.first;
        if (c.second >= 0) {
            FCOutputStrip(&page.job, strip.data(), c.second, 0, 0);
            last = c.second;
        }
        EXPECT_EQ(s->lastRow, last);
        EXPECT_EQ(s->rowsStored[0], last + 1);
        EXPECT_EQ(s->rowsStored[2], last + 1);
        if (c.printedFrom > 0) {
            // After a long gap the band starts afresh at the new row: its base is the row before,
            // and only the strip just stored counts towards the next swath.
            EXPECT_EQ(s->bandBaseRow, c.printedFrom - 1);
            EXPECT_EQ(s->rowsSinceSwath, 1);
            EXPECT_EQ(s->printedThrough[0], c.printedFrom);
        } else {
            EXPECT_EQ(s->rowsSinceSwath, last + 1) << "every blank row counts";
        }
        if (c.advanceAdded >= 0) {
            EXPECT_EQ(s->advanceSinceSwath, c.advanceAdded);
        }
    }
}

TEST_F(Pipeline, FirstSchedulerRunOfAColourPageIsAtRow15)
{
    OpenPage page(3);
    FCState *s = page.state();
    Bytes strip = page.strip(0);
    // Rows 0 to 14 are one short of the 16 colour nozzles, so nothing may be scheduled yet. Row 15
    // fills the column, and the run moves the base from -1 to 15. The rows are blank, which shows
    // that the scheduler counts rows and not ink.
    for (int32_t row = 0; row < 15; ++row)
        FCOutputStrip(&page.job, strip.data(), row, 0, 8);
    EXPECT_EQ(s->bandBaseRow, -1);
    FCOutputStrip(&page.job, strip.data(), 15, 0, 8);
    EXPECT_EQ(s->bandBaseRow, 15);
    EXPECT_EQ(s->printedThrough[0], 16);
    EXPECT_EQ(s->swathInterval, 32);
}

TEST_F(Pipeline, BandResetAtARow)
{
    OpenPage page(4);
    FCState *s = page.state();
    bandReset(200, &page.job);
    EXPECT_EQ(s->bandBaseRow, 199);
    EXPECT_EQ(s->rowsSinceSwath, 0);
    EXPECT_EQ(s->swathInterval, 16);
    for (int p = 0; p < 4; ++p) {
        EXPECT_EQ(s->printedThrough[p], 200);
        // The count stays 0 until a strip arrives and then jumps to the row number plus one, 201
        // for row 200.
        EXPECT_EQ(s->rowsStored[p], 0);
        EXPECT_EQ(s->passRows[p], 0);
        // Every position of the ring must read as finished, or rows of the old band would be taken
        // for work still to be done.
        for (int i = 0; i < 65; ++i)
            ASSERT_EQ(s->rowPassState[p][i], passFinished);
    }
    // Makes row 200 the direct successor. From the page's starting value of -1 it would count as a
    // long gap and take another path.
    s->lastRow = 199;
    Bytes strip = page.strip(0);
    FCOutputStrip(&page.job, strip.data(), 200, 0, 0);
    for (int p = 0; p < 4; ++p)
        EXPECT_EQ(s->rowsStored[p], 201);
}

// Pass states of a window are stepped; the front moves only over the leading
// run of rows that are finished.
TEST_F(Pipeline, PassStateAdvance)
{
    // A row finishes at 16. One pass goes 0 to 16, two passes 1, 2, 16, and four passes 3, 4, 5,
    // 6, 16. In the third case rows 0, 2 and 3 finish but row 1 does not, so the front moves by
    // one. Rows past the window keep their state.
    const struct {
        std::vector<uint8_t> before, after;
        int16_t window;
        int frontMoves;
    } cases[] = {
        {{0, 0, 0, 0}, {16, 16, 16, 16}, 4, 4}, {{2, 2, 1, 1}, {16, 16, 2, 2}, 4, 2},
        {{2, 1, 2, 2}, {16, 2, 16, 16}, 4, 1},  {{3, 4, 5, 6}, {4, 5, 6, 16}, 4, 0},
        {{6, 6, 5, 4}, {16, 16, 6, 5}, 4, 2},   {{1, 1, 1, 1}, {2, 2, 1, 1}, 2, 0},
        {{1, 1, 1, 1}, {1, 1, 1, 1}, 0, 0},
    };
    for (const auto &c : cases) {
        OpenPage page(3, 64, 2, 1);
        FCState *s = page.state();
        const int n = int(c.before.size());
        for (int r = 0; r < n; ++r)
            s->rowPassState[0][r] = c.before[r];
        s->rowsStored[0] = n;
        s->passRows[0] = c.window;
        advancePassStates(&page.job, n - 1);
        for (int r = 0; r < n; ++r)
            EXPECT_EQ(s->rowPassState[0][r], c.after[r]) << "row " << r;
        EXPECT_EQ(s->printedThrough[0], c.frontMoves);
    }
}

// The result is how many more rows can be taken before the scheduler has to run again. It is the
// smallest demand among the planes that still have unfinished rows, and never more than
// baseNozzles.
TEST_F(Pipeline, RowsToGo)
{
    OpenPage page(3, 64, 2, 1);
    FCState *s = page.state();
    // Plane 0: front 0, 10 rows stored, none printed: 16 - 10 = 6 more rows.
    for (int r = 0; r < 10; ++r)
        s->rowPassState[0][r] = 1;
    s->rowsStored[0] = 10;
    EXPECT_EQ(advancePassStates(&page.job, 9), 6);
    // Plane 2 (lag 40) with its window unfinished limits less: its rows come
    // within reach 40 rows later.
    s->rowsStored[2] = 10;
    for (int r = 0; r < 10; ++r)
        s->rowPassState[2][r] = 1;
    EXPECT_EQ(advancePassStates(&page.job, 9), 6);
    // A full window gives 0: the scheduler must run again at once.
    s->rowsStored[0] = 16;
    for (int r = 0; r < 16; ++r)
        s->rowPassState[0][r] = 1;
    // The window is 16 rows and 16 are stored, so 16 - 16 leaves 0.
    EXPECT_EQ(advancePassStates(&page.job, 15), 0);
    // Finished planes do not limit: the result is baseNozzles.
    for (int p = 0; p < 3; ++p)
        s->printedThrough[p] = s->rowsStored[p];
    EXPECT_EQ(advancePassStates(&page.job, 15), 16);
}

TEST_F(Pipeline, InitialPassStateFollowsPassMode)
{
    for (uint8_t mode : {0, 1, 2, 3, 200}) {
        OpenPage page(4);
        page.job.passMode = mode;
        setInitialPassState(&page.job, 5);
        // These are the first states of the pass chains: 1 leads through two passes, 3 through
        // four and 0 through one. Modes outside the table, such as 3 and 200, fall back to a
        // single pass.
        const uint8_t want = mode == 1 ? 1 : mode == 2 ? 3 : 0;
        for (int p = 0; p < 4; ++p)
            EXPECT_EQ(page.state()->rowPassState[p][5], want) << int(mode);
    }
}

// Calls outside the contract change nothing: nothing stored, counted or
// sent, the strip untouched.
TEST_F(Pipeline, OutOfContractStripsAreRefused)
{
    OpenPage page(3);
    FCState *s = page.state();
    Bytes strip = page.strip(0x55);
    // Row 10 is stored first so that the table can offer a repeated and an earlier row.
    FCOutputStrip(&page.job, strip.data(), 10, 0, 8);
    const int32_t storedBefore = s->rowsStored[0];
    const int32_t sinceBefore = s->rowsSinceSwath;
    sent().clear();

    // The bounds 1 and 7 are odd on purpose: an accepted strip would have its bytes 0 and 7 zeroed
    // by the alignment. An unchanged strip therefore shows that the refusal comes before anything
    // is written.
    const struct {
        const char *what;
        int32_t row;
        bool nullStrip;
        int32_t begin, end;
    } refused[] = {
        {"negative row", -1, false, 1, 7},
        {"repeated row", 10, false, 1, 7},
        {"earlier row", 3, false, 1, 7},
        {"row too high", FC_MAX_ROW + 1, false, 1, 7},
        {"highest int32 row", INT32_MAX, false, 1, 7},
        {"null strip with ink range", 11, true, 0, 8},
    };
    for (const auto &c : refused) {
        Bytes copy = strip;
        EXPECT_EQ(
            FCOutputStrip(&page.job, c.nullStrip ? nullptr : copy.data(), c.row, c.begin, c.end), 0)
            << c.what;
        EXPECT_EQ(copy, strip) << c.what;
        EXPECT_EQ(s->rowsStored[0], storedBefore) << c.what;
        EXPECT_EQ(s->rowsSinceSwath, sinceBefore) << c.what;
        EXPECT_EQ(s->lastRow, 10) << c.what;
    }
    EXPECT_TRUE(sent().empty());

    // A null strip with an empty range is a blank row.
    FCOutputStrip(&page.job, nullptr, 11, 4, 4);
    EXPECT_EQ(s->rowsStored[0], 12);

    // Bounds outside the plane row are clamped: nothing outside is touched.
    Bytes wide = page.strip(0xFF);
    // A row is 8 bytes here, so -5 and 9999 become 0 and 8. These are even, so no byte is zeroed,
    // although both given bounds are odd.
    FCOutputStrip(&page.job, wide.data(), 12, -5, 9999);
    EXPECT_EQ(wide, page.strip(0xFF));
    EXPECT_EQ(s->rowLeft[0][12], 0);
    EXPECT_EQ(s->rowRight[0][12], 8);
    // The bound is a 16-bit value in a 32-bit slot.
    FCOutputStrip(&page.job, wide.data(), 13, 0x10000 + 2, 0x10000 + 6);
    // Only the low 16 bits of a bound count: 0x10002 reads as 2 and 0x10006 as 6.
    EXPECT_EQ(s->rowLeft[0][13], 2);
    EXPECT_EQ(s->rowRight[0][13], 6);

    // After FCEndPage no page is open.
    FCEndPage(&page.job);
    sent().clear();
    FCOutputStrip(&page.job, strip.data(), 20, 0, 8);
    EXPECT_TRUE(sent().empty());
    // Ending a page twice is allowed: it returns 7 again and sends one more eject, without any
    // swath.
    EXPECT_EQ(FCEndPage(&page.job), 7);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].bytes, (Bytes{0x1B, 0x2A, 0x07, 0x65}));
}

TEST_F(Pipeline, StripBeforeTheFirstPageIsRefused)
{
    FCJob job = makeJob(3, 64);
    ASSERT_EQ(FCStartDoc(&job), 1);
    Bytes strip(24, 0xFF);
    // The document is started but no page is, and the odd bounds would again leave zeroed bytes
    // behind if the strip were taken.
    FCOutputStrip(&job, strip.data(), 0, 1, 7);
    EXPECT_EQ(strip, Bytes(24, 0xFF));
    EXPECT_EQ(stateOf(job)->rowsStored[0], 0);
    FCEndDoc(&job);
}

// A page whose rows sit at the top of the accepted range prints every dot,
// the lag-40 plane included, and its end-of-page flush finishes.
TEST_F(Pipeline, RowsNearTheTopOfTheRangePrint)
{
    // The work after the last row still calculates with row numbers, so a page this close to the
    // upper limit shows whether those stay within 32 bits.
    for (int32_t first : {FC_MAX_ROW, FC_MAX_ROW - 200, int32_t(INT32_MAX - 65536 - 54)}) {
        OpenPage page(3);
        Bytes strip = page.strip(0xFF);
        FCOutputStrip(&page.job, strip.data(), first, 0, 8);
        FCEndPage(&page.job);
        InkUsage usage;
        FCGetInkUsage(&page.job, &usage);
        // One row of 8 full bytes has 64 dots in each plane. A single row does not fill a window,
        // so the dots are printed by the flush in FCEndPage.
        for (int p = 0; p < 3; ++p)
            EXPECT_EQ(usage.dots[p], 64u) << "plane " << p << " first row " << first;
    }
}

TEST_F(Pipeline, FlushOfAFinishedBand)
{
    OpenPage page(4, 64, 2, 1);
    FCState *s = page.state();
    EXPECT_EQ(flushBand(&page.job, 0), 0);
    // The final run plans once over nothing: its advance is the whole
    // nozzle column, and nothing is sent.
    EXPECT_EQ(flushBand(&page.job, 1), 16);
    EXPECT_TRUE(sent().empty());
    // The base moves with the advance: from -1 by 16 rows to 15.
    EXPECT_EQ(s->bandBaseRow, 15);

    // Rows stored, then flushed twice: the second flush has nothing to do.
    Bytes strip = page.strip(0xFF);
    // The final run above moved the band on, so base, counters and last row are set back to where
    // a new page has them.
    bandReset(0, &page.job);
    s->lastRow = -1;
    for (int32_t row = 0; row < 3; ++row) {
        Bytes copy = strip;
        FCOutputStrip(&page.job, copy.data(), row, 0, 8);
    }
    // The row at which the scheduler would have run by itself: with 3 rows stored and an interval
    // of 16 this is 2 + 16 - 3 = 15. The flush may not print earlier than that, or the paper
    // position would no longer fit the plan.
    const int32_t dueAt = s->lastRow + s->swathInterval - s->rowsSinceSwath;
    const int16_t moved = flushBand(&page.job, 0);
    EXPECT_GE(s->lastRow + moved, dueAt) << "the first run is where the next was due";
    EXPECT_EQ(s->swathPending, 1) << "the last swath waits";
    const size_t before = sent().size();
    // A flush that is not final leaves the waiting swath alone, however often it is called; the
    // final one below sends it.
    EXPECT_EQ(flushBand(&page.job, 0), 0);
    EXPECT_EQ(sent().size(), before);
    flushBand(&page.job, 1);
    EXPECT_EQ(s->swathPending, 0);
    EXPECT_EQ(sent().back().bytes[2], 0x04) << "the final run sends the waiting swath";
}

// Even in a four-pass mode, a page without rows has no pass to complete. No swath goes out, and
// neither does the top offset's advance, which waits for a first swath.
TEST_F(Pipeline, EndPageRightAfterStartPageSendsOnlyTheEject)
{
    OpenPage page(4, 64, 2, 2);
    EXPECT_EQ(FCEndPage(&page.job), 7);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].bytes, (Bytes{0x1B, 0x2A, 0x07, 0x65}));
}

} // namespace
