// Entry points, state and buffers, and the command channel.
#include "support.h"

#include <gtest/gtest.h>

using namespace fctest;

namespace {

class Foundation : public ::testing::Test {
  protected:
    // Being a fixture member, this is set up anew for each test, which matters here because the
    // write callback and the allocation counters are shared by the whole process.
    Fresh fresh;
};

// One settings triple with the sizes expected from it. bandBlocks has one entry per plane, so its
// length also tells how many allocations to expect.
struct SizeCase {
    uint16_t width;
    uint8_t planes;
    uint8_t quality;
    int dataMode, dataDepth, wordsPerRow, bytesPerRow, rowsPerChunk;
    std::vector<size_t> bandBlocks;
    size_t commandBuffer, tableBlock;
};

TEST_F(Foundation, BuffersAreSizedFromWidthPlanesAndDataMode)
{
    // Data mode 3 doubles the pixels across, so 4800 becomes 600 words. Band blocks hold 65 rows,
    // but planes 1 and 4 hold 45: 45 * 600 = 27000. The command buffer allows 7 bytes per column,
    // the shift and the header: (4800 + 18) * 7 + 26 = 33752. The table block is 864 bytes plus
    // 455 per plane. Rows per chunk matches 10000000 / bytesPerRow rounded down, except for the
    // narrowest row, which gets 19263.
    const SizeCase cases[] = {
        {4800, 4, 2, 2, 1, 300, 600, 16666, {39000, 27000, 39000, 39000}, 33752, 2684},
        {4800, 1, 4, 3, 2, 600, 1200, 8333, {78000}, 67478, 1319},
        {16, 1, 0, 2, 1, 1, 2, 19263, {130}, 264, 1319},
        {5440,
         6,
         4,
         3,
         2,
         680,
         1360,
         7352,
         {88400, 61200, 88400, 88400, 61200, 88400},
         76438,
         3594},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " px, " << int(c.planes) << " planes");
        fcTestResetCounters();
        FCJob job = makeJob(c.planes, c.width, c.quality);
        ASSERT_EQ(FCStartDoc(&job), 1);
        const FCState *s = stateOf(job);
        EXPECT_EQ(s->dataMode, c.dataMode);
        EXPECT_EQ(s->dataDepth, c.dataDepth);
        EXPECT_EQ(s->wordsPerRow, c.wordsPerRow);
        EXPECT_EQ(s->bytesPerRow, c.bytesPerRow);
        EXPECT_EQ(s->rowsPerChunk, c.rowsPerChunk);
        EXPECT_EQ(s->ringRows, 65);
        EXPECT_EQ(s->commandBufferSize, int32_t(c.commandBuffer));
        // The state first, then one band block per plane, the command buffer
        // and the table block.
        ASSERT_EQ(fcTestAllocations(), int(c.bandBlocks.size()) + 3);
        EXPECT_EQ(fcTestAllocationSize(0), sizeof(FCState));
        for (size_t p = 0; p < c.bandBlocks.size(); ++p)
            EXPECT_EQ(fcTestAllocationSize(int(p) + 1), c.bandBlocks[p]) << "plane " << p;
        EXPECT_EQ(fcTestAllocationSize(int(c.bandBlocks.size()) + 1), c.commandBuffer);
        EXPECT_EQ(fcTestAllocationSize(int(c.bandBlocks.size()) + 2), c.tableBlock);
        // The per-row arrays are carved from the table block.
        const uint8_t *table = s->tableBlock;
        // The mask tables are 40 bytes apart from offset 64, so the tenth begins at 64 + 9 * 40
        // and ends at 464, exactly where the row arrays start.
        EXPECT_EQ(reinterpret_cast<const uint8_t *>(s->maskTables[9]), table + 64 + 360);
        EXPECT_EQ(reinterpret_cast<const uint8_t *>(s->rowLeft[0]), table + 464);
        // The last plane's pass states end the row arrays, so this one address checks that 455
        // bytes, or 65 rows of 7, were set aside for each plane.
        EXPECT_EQ(s->rowPassState[c.planes - 1] + 65, table + 464 + 455 * c.planes);
        FCEndDoc(&job);
        EXPECT_EQ(job.state, nullptr);
        EXPECT_EQ(fcTestReleases(), fcTestAllocations());
    }
}

// Refused settings leave the state attached with no buffer obtained, and the
// callback recorded.
TEST_F(Foundation, RefusedSettingsObtainNoBuffer)
{
    // The refusals cover widths that are zero or not a multiple of 16, plane counts other than 1,
    // 3, 4 and 6, and swaths too long for a 16-bit length. For example, 9360 * 7 + 26 = 65546 is
    // over 65535, while 9344, one word narrower, is accepted below.
    struct Case {
        uint16_t width;
        uint8_t planes, quality;
    } refused[] = {
        {5100, 4, 2}, {4808, 4, 2},  {0, 4, 2},    {64, 0, 2},   {64, 2, 2},   {64, 5, 2},
        {64, 7, 2},   {10912, 3, 2}, {9360, 1, 2}, {5456, 3, 4}, {5472, 1, 4}, {65520, 6, 4},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(testing::Message()
                     << c.width << " px, " << int(c.planes) << " planes, q" << int(c.quality));
        fcTestResetCounters();
        // Clearing the callback first means the command sent by FCEjectPage further down can only
        // go through the one that the refused FCStartDoc recorded.
        recordWriteProc(nullptr);
        FCJob job = makeJob(c.planes, c.width, c.quality);
        EXPECT_EQ(FCStartDoc(&job), 0);
        ASSERT_NE(job.state, nullptr);
        EXPECT_EQ(fcTestAllocations(), 1);
        EXPECT_EQ(stateOf(job)->commandBuffer, nullptr);
        EXPECT_EQ(FCStartPage(&job), 0);
        FCEjectPage(&job); // the callback was recorded all the same
        EXPECT_EQ(sent().size(), 1u);
        sent().clear();
        FCEndDoc(&job);
        EXPECT_EQ(job.state, nullptr);
        EXPECT_EQ(fcTestReleases(), 1);
    }
    const struct {
        uint16_t width;
        uint8_t planes, quality;
    } widest[] = {{10896, 3, 2}, {10896, 4, 2}, {10896, 6, 2}, {9344, 1, 2},
                  {5440, 3, 4},  {5440, 4, 4},  {5440, 6, 4},  {5456, 1, 4}};
    for (const auto &c : widest) {
        FCJob job = makeJob(c.planes, c.width, c.quality);
        EXPECT_EQ(FCStartDoc(&job), 1) << c.width;
        FCEndDoc(&job);
    }
}

// Failing allocation n leaves the blocks before it attached; the release
// that follows gives back exactly those.
TEST_F(Foundation, AllocationFailureLeavesAPartlyEquippedState)
{
    // With four planes the allocations come in a fixed order: 1 is the state, 2 to 5 the band
    // blocks, 6 the command buffer and 7 the table block. Adding a buffer or changing the order
    // means adjusting the arithmetic below.
    for (int failing = 1; failing <= 7; ++failing) {
        SCOPED_TRACE(failing);
        fcTestResetCounters();
        fcTestFailAllocation(failing);
        FCJob job = makeJob(4, 4800);
        EXPECT_EQ(FCStartDoc(&job), 0);
        fcTestFailAllocation(0);
        if (failing == 1) {
            EXPECT_EQ(job.state, nullptr);
            continue;
        }
        const FCState *s = stateOf(job);
        ASSERT_NE(s, nullptr);
        // Allocation 2 is plane 0, so failing - 2 bands exist, at most four. With failing at 4,
        // planes 0 and 1 are present and 2 and 3 are null.
        const int bands = failing - 2 < 4 ? failing - 2 : 4;
        for (int p = 0; p < 4; ++p)
            EXPECT_EQ(s->bandChunks[p] != nullptr, p < bands) << "plane " << p;
        EXPECT_EQ(s->commandBuffer != nullptr, failing > 6);
        EXPECT_EQ(s->tableBlock, nullptr);
        EXPECT_EQ(s->rowLeft[0], nullptr);
        // Restarts the counters so that only the blocks FCEndDoc gives back are counted.
        fcTestResetCounters();
        FCEndDoc(&job);
        EXPECT_EQ(fcTestReleases(), failing - 2 + 1) << "blocks obtained plus the state";
    }
}

TEST_F(Foundation, FailureAtThirdPlaneBandBlock)
{
    fcTestFailAllocation(4); // state, plane 0, plane 1, then plane 2 fails
    FCJob job = makeJob(4, 4800);
    EXPECT_EQ(FCStartDoc(&job), 0);
    const FCState *s = stateOf(job);
    EXPECT_NE(s->bandChunks[0], nullptr);
    EXPECT_NE(s->bandChunks[1], nullptr);
    EXPECT_EQ(s->bandChunks[2], nullptr);
    EXPECT_EQ(s->commandBuffer, nullptr);
    EXPECT_EQ(s->tableBlock, nullptr);
    // From here the count covers releaseBuffers alone. Two releases mean that it frees the two
    // band blocks, copes with the pointers still null and leaves the state for FCEndDoc.
    fcTestResetCounters();
    releaseBuffers(&job);
    EXPECT_EQ(fcTestReleases(), 2);
    FCEndDoc(&job);
}

// The return value of each entry point is whatever the callback returned, passed on unchanged, and
// each command arrives as one complete call rather than in pieces.
TEST_F(Foundation, ShortCommandsAreOneCallEachWithTheJobsCookie)
{
    FCJob job = makeJob(4, 64);
    ASSERT_EQ(FCStartDoc(&job), 1);
    job.writeCookie = 41;
    callbackResult = 1234;
    EXPECT_EQ(FCEjectPage(&job), 1234);
    EXPECT_EQ(FCInstallCartridge(&job), 1234);
    job.writeCookie = 42; // read afresh for every command
    EXPECT_EQ(FCSendCartridgeHome(&job), 1234);
    ASSERT_EQ(sent().size(), 3u);
    EXPECT_EQ(sent()[0].bytes, (Bytes{0x1B, 0x2A, 0x07, 0x65}));
    EXPECT_EQ(sent()[1].bytes, (Bytes{0x1B, 0x2A, 0x05, 0x00}));
    EXPECT_EQ(sent()[2].bytes, (Bytes{0x1B, 0x2A, 0x05, 0x01}));
    EXPECT_EQ(sent()[0].cookie, 41u);
    EXPECT_EQ(sent()[1].cookie, 41u);
    EXPECT_EQ(sent()[2].cookie, 42u);
    FCEndDoc(&job);
    // The callback outlives the document.
    EXPECT_EQ(FCEjectPage(&job), 1234);
    EXPECT_EQ(sent().size(), 4u);
}

// The advance is stored signed but sent as its raw 16 bits: 0xFFFF is held as -1 and must still go
// out as FF FF. Only zero suppresses the command, so a test for a positive value would lose large
// advances.
TEST_F(Foundation, PaperAdvanceIsBigEndianAndConsumed)
{
    FCJob job = makeJob(3, 64);
    ASSERT_EQ(FCStartDoc(&job), 1);
    for (uint16_t advance : {uint16_t(300), uint16_t(0xFFFF), uint16_t(0)}) {
        sent().clear();
        stateOf(job)->pendingAdvance = int16_t(advance);
        sendPaperAdvance(&job);
        if (advance == 0) {
            EXPECT_TRUE(sent().empty());
        } else {
            ASSERT_EQ(sent().size(), 1u);
            EXPECT_EQ(sent()[0].bytes,
                      (Bytes{0x1B, 0x2A, 0x03, uint8_t(advance >> 8), uint8_t(advance)}));
        }
        EXPECT_EQ(stateOf(job)->pendingAdvance, 0);
    }
    FCEndDoc(&job);
}

// With no callback the commands return 0, and a null job is accepted too, so callers may issue
// them before any document has been started.
TEST_F(Foundation, NoCallbackRecordedSendsNothing)
{
    recordWriteProc(nullptr);
    FCJob job = makeJob(4, 64);
    EXPECT_EQ(FCEjectPage(&job), 0);
    EXPECT_EQ(FCInstallCartridge(&job), 0);
    EXPECT_EQ(FCSendCartridgeHome(&job), 0);
    EXPECT_EQ(FCEjectPage(nullptr), 0);
    EXPECT_TRUE(sent().empty());
}

// The write callback is library-wide: the latest FCStartDoc of any job sets
// it, and each command still carries its own job's cookie.
TEST_F(Foundation, CallbackIsSwitchedByEveryStartDoc)
{
    FCJob a = makeJob(4, 64);
    a.writeCookie = 0xA;
    FCJob b = makeJob(4, 64);
    b.writeCookie = 0xB;
    b.writeProc = recordOther;
    ASSERT_EQ(FCStartDoc(&a), 1);
    ASSERT_EQ(FCStartDoc(&b), 1);
    // The -3 is what recordOther returns. Job a was started with the other recorder, so this shows
    // that b's later FCStartDoc replaced the callback for both, while the cookie is still a's.
    EXPECT_EQ(FCEjectPage(&a), -3);
    ASSERT_EQ(sentToOther().size(), 1u);
    EXPECT_EQ(sentToOther()[0].cookie, 0xAu);
    EXPECT_TRUE(sent().empty());

    // A job never started uses the recorded callback with its own cookie.
    FCJob c = makeJob(1, 64);
    c.writeCookie = 0xC;
    FCSendCartridgeHome(&c);
    EXPECT_EQ(sentToOther().back().cookie, 0xCu);

    // Changing writeProc in a record has no effect until its FCStartDoc.
    a.writeProc = recordOther;
    // The two records now name the opposite callbacks, yet the next command still goes to the
    // other recorder, its third after those of a and c. Starting b again then installs
    // recordCommand, and a's command follows it even though a.writeProc says otherwise.
    b.writeProc = recordCommand;
    FCEjectPage(&b);
    EXPECT_EQ(sentToOther().size(), 3u);
    ASSERT_EQ(FCStartDoc(&b), 1);
    FCEjectPage(&a);
    EXPECT_EQ(sent().size(), 1u);
    FCEndDoc(&a);
    FCEndDoc(&b);
}

// Reading the usage also resets it, so a caller that wants totals has to add up the results
// itself. Entries past the plane count are written as zero, not left alone: three planes give 100,
// 101, 102, 0, 0, 0.
TEST_F(Foundation, InkUsageIsCopiedByPlaneCountAndCleared)
{
    FCJob job = makeJob(3, 64);
    ASSERT_EQ(FCStartDoc(&job), 1);
    FCState *s = stateOf(job);
    for (int k = 0; k < 6; ++k)
        s->inkDots[k] = 100 + k;
    InkUsage usage;
    FCGetInkUsage(&job, &usage);
    EXPECT_EQ(std::vector<uint32_t>(usage.dots, usage.dots + 6),
              (std::vector<uint32_t>{100, 101, 102, 0, 0, 0}));
    FCGetInkUsage(&job, &usage);
    EXPECT_EQ(std::vector<uint32_t>(usage.dots, usage.dots + 6), std::vector<uint32_t>(6, 0));

    // A plane count the record should not hold: usage untouched, counters cleared.
    for (uint8_t odd : {uint8_t(2), uint8_t(5)}) {
        for (int k = 0; k < 6; ++k)
            s->inkDots[k] = 9;
        // Changing the count in an open job reaches the branch that FCStartDoc would otherwise
        // rule out, since it refuses 2 and 5. The count is put back before FCEndDoc, so the job
        // closes with the settings it was opened with.
        job.planeCount = odd;
        InkUsage untouched = {{1, 2, 3, 4, 5, 6}};
        FCGetInkUsage(&job, &untouched);
        EXPECT_EQ(untouched.dots[0], 1u);
        EXPECT_EQ(untouched.dots[5], 6u);
        EXPECT_EQ(s->inkDots[0], 0u);
        EXPECT_EQ(s->inkDots[5], 0u);
    }
    job.planeCount = 3;
    FCEndDoc(&job);

    InkUsage zeros = {{1, 2, 3, 4, 5, 6}};
    // Without a job or a state the result is still filled with zeros, so a caller can use it
    // without checking. A null result pointer is accepted as well.
    FCGetInkUsage(nullptr, &zeros);
    EXPECT_EQ(std::vector<uint32_t>(zeros.dots, zeros.dots + 6), std::vector<uint32_t>(6, 0));
    InkUsage alsoZeros = {{1, 2, 3, 4, 5, 6}};
    FCGetInkUsage(&job, &alsoZeros); // no state
    EXPECT_EQ(std::vector<uint32_t>(alsoZeros.dots, alsoZeros.dots + 6),
              std::vector<uint32_t>(6, 0));
    FCGetInkUsage(&job, nullptr);
}

TEST_F(Foundation, DocumentLifecycle)
{
    FCJob job = makeJob(4, 64);
    ASSERT_EQ(FCStartDoc(&job), 1);
    // The number of blocks one document holds, taken while nothing has been released; it is the
    // yardstick for the restart below.
    const int blocksOfOneDoc = fcTestAllocations();
    void *first = job.state;
    // A second FCStartDoc ends the open document silently.
    ASSERT_EQ(FCStartDoc(&job), 1);
    EXPECT_TRUE(sent().empty());
    EXPECT_NE(job.state, nullptr);
    // Allocations less releases is what is still held. If the restart dropped the old state
    // without freeing it, this would be twice the count of one document.
    EXPECT_EQ(fcTestAllocations() - fcTestReleases(), blocksOfOneDoc);
    (void)first;
    FCEndDoc(&job);
    EXPECT_EQ(job.state, nullptr);
    EXPECT_EQ(fcTestAllocations(), fcTestReleases());
    FCEndDoc(&job); // the second does nothing
    FCEndDoc(nullptr);
    EXPECT_EQ(fcTestAllocations(), fcTestReleases());
    EXPECT_TRUE(sent().empty());
}

// Each page call is tried both on a job with no state and on a null job. All must return 0 and
// send nothing, although makeJob supplied settings that FCStartDoc would accept.
TEST_F(Foundation, PageCallsWithoutADocumentDoNothing)
{
    FCJob job = makeJob(4, 64);
    // Only the first byte is 0xFF; checking it at the end shows that a refused FCOutputStrip did
    // not write over the start of the caller's strip.
    uint8_t strip[32] = {0xFF};
    EXPECT_EQ(FCStartPage(&job), 0);
    EXPECT_EQ(FCOutputStrip(&job, strip, 0, 0, 8), 0);
    EXPECT_EQ(FCEndPage(&job), 0);
    EXPECT_EQ(FCStartDoc(nullptr), 0);
    EXPECT_EQ(FCStartPage(nullptr), 0);
    EXPECT_EQ(FCOutputStrip(nullptr, strip, 0, 0, 8), 0);
    EXPECT_EQ(FCEndPage(nullptr), 0);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(strip[0], 0xFF);
}

} // namespace
