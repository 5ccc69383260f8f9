// The swath composer on hand-made windows, and the swath record.
#include "support.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace fctest;

namespace {

// GoogleTest builds a new fixture object for each TEST_F, so fresh is constructed before a test
// body and destroyed after it. The bodies write the composer's inputs straight into FCState
// instead of sending strips through the page calls, which lets an expected byte offset be worked
// out by hand.
class Composer : public ::testing::Test {
  protected:
    Fresh fresh;
};

// Sets plane p's window to rows [0, rows) in one state and first-pass nozzle,
// all blank; the test then inks what it needs.
void setWindow(FCState *s, int p, int rows, uint8_t state, int16_t firstNozzle = 0)
{
    // The window begins at row 0, so the row numbers passed to setWord count from its top. With
    // rows equal to 0 the loop below does not run and the plane is left with an empty window,
    // which is how tests silence a plane.
    s->printedThrough[p] = 0;
    s->rowsStored[p] = rows;
    s->passRows[p] = int16_t(rows);
    for (int r = 0; r < rows; ++r) {
        s->rowPassState[p][r] = state;
        s->rowNozzle[p][r] = firstNozzle;
        // This wipes ink set earlier, so setWord has to come after setWindow, and a test that sets
        // the window again for another state must ink the row again.
        std::memset(bandSlot(s, p, r), 0, size_t(s->bytesPerRow));
    }
}

// Writes 16 pixels of one row. The first byte holds the left eight and the high bit is the
// leftmost, so 0x80, 0x00 inks pixel 0 and 0x00, 0x01 inks pixel 15.
void setWord(FCState *s, int p, int row, int word, uint8_t first, uint8_t second)
{
    uint8_t *slot = bandSlot(s, p, row);
    slot[2 * word] = first;
    slot[2 * word + 1] = second;
}

// The swath record starts with a 26-byte header; the column data follows directly, and the offsets
// in these tests count from there.
const uint8_t *data(const FCState *s)
{
    return s->commandBuffer + 26;
}

// The offsets of the data area's non-zero bytes and their values.
std::vector<std::pair<int, uint8_t>> inkedBytes(const FCState *s)
{
    std::vector<std::pair<int, uint8_t>> out;
    // The scan runs to the end of the buffer, not just over the columns in use, so a stray byte
    // written past the swath also shows up in a comparison.
    for (int i = 0; i < s->commandBufferSize - 26; ++i)
        if (data(s)[i] != 0)
            out.push_back({i, data(s)[i]});
    return out;
}

// The window's last row stands on the last nozzle. With 56 nozzles and 6 rows the first row gets
// nozzle 56 - 6 = 50, which is byte 50 / 8 = 6 of the column and bit 50 % 8 = 2 from the top, or
// 0x20.
TEST_F(Composer, BlackFiftySixNozzles)
{
    OpenPage page(1, 64, 2);
    FCState *s = page.state();
    setWindow(s, 0, 6, passOnly);
    setWord(s, 0, 0, 0, 0x80, 0x00); // the first row stands on nozzle 50
    s->swathLeft = 0;
    s->swathRight = 2;
    EXPECT_EQ(composeSwathReference(&page.job, blackGroup), 1);
    EXPECT_EQ(inkedBytes(s), (std::vector<std::pair<int, uint8_t>>{{6, 0x20}}));
    EXPECT_EQ(s->inkDots[0], 1u);
    EXPECT_EQ(s->bytesPerColumn, 7);
    EXPECT_EQ(s->penSelect, 1);
}

// Each colour plane has 16 nozzles, or two bytes of a 6-byte column, and the middle plane takes
// bytes 2 and 3. Nozzle 9 is therefore byte 3, value 0x40. The plane is also moved 18 columns to
// the right, so pixel 0 lands at 18 * 6 + 3 = 111, and the mask's every second pixel gives steps
// of 12 bytes.
TEST_F(Composer, MiddlePlaneIsShiftedAndMasked)
{
    OpenPage page(3, 64, 2, 1);
    FCState *s = page.state();
    setWindow(s, 0, 0, passFirstOfTwo);
    setWindow(s, 1, 7, passFirstOfTwo, 0); // first row on nozzle 9, mask 0xAAAA
    setWindow(s, 2, 0, passFirstOfTwo);
    setWord(s, 1, 0, 0, 0xFF, 0xFF);
    s->swathLeft = 0;
    s->swathRight = 2;
    EXPECT_EQ(composeSwathReference(&page.job, colorGroup), 1);
    std::vector<std::pair<int, uint8_t>> want;
    for (int at : {111, 123, 135, 147, 159, 171, 183, 195})
        want.push_back({at, 0x40});
    EXPECT_EQ(inkedBytes(s), want);
    EXPECT_EQ(s->inkDots[1], 8u);
    EXPECT_EQ(s->swathColumns, 16 + 18);
}

// Plane 0 takes bytes 4 and 5 of a column and is not shifted. The inked pixels are 16 and 20, both
// let through by the mask, so the offsets are 16 * 6 + 4 = 100 and 20 * 6 + 4 = 124. Nozzle 3
// gives 0x10.
TEST_F(Composer, FourPassMaskOnTheSecondWord)
{
    OpenPage page(3, 64, 2, 2);
    FCState *s = page.state();
    setWindow(s, 0, 13, 5, 2); // first row on nozzle 3, mask 0x8888
    setWindow(s, 1, 0, 5);
    setWindow(s, 2, 0, 5);
    setWord(s, 0, 0, 1, 0x88, 0x00);
    s->swathLeft = 0;
    s->swathRight = 4;
    EXPECT_EQ(composeSwathReference(&page.job, colorGroup), 1);
    EXPECT_EQ(inkedBytes(s), (std::vector<std::pair<int, uint8_t>>{{100, 0x10}, {124, 0x10}}));
    EXPECT_EQ(s->inkDots[0], 2u);
}

// Planes 3, 4 and 5 are laid out like 0, 1 and 2: plane 5 in bytes 0 and 1, plane 4 in 2 and 3,
// plane 3 in 4 and 5. Here the middle plane's shift doubles to 36 columns, which puts its dot at
// 36 * 6 + 3 = 219.
TEST_F(Composer, SecondColourGroupInDataModeThree)
{
    OpenPage page(6, 64, 4);
    FCState *s = page.state();
    for (int p = 0; p < 6; ++p)
        setWindow(s, p, 1, passOnly); // one row, on nozzle 15
    for (int p = 3; p < 6; ++p)
        setWord(s, p, 0, 0, 0x80, 0x00);
    s->swathLeft = 0;
    s->swathRight = 2;
    EXPECT_EQ(composeSwathReference(&page.job, secondColorGroup), 1);
    EXPECT_EQ(inkedBytes(s),
              (std::vector<std::pair<int, uint8_t>>{{1, 0x01}, {5, 0x01}, {219, 0x01}}));
    EXPECT_EQ(s->penSelect, 2);
    EXPECT_EQ(s->swathColumns, 16 + 36);
}

// Black has 48 nozzles here instead of the 56 of a one-plane job, hence 6 bytes per column. Pixel
// 15 on nozzle 47 is byte 15 * 6 + 5 = 95, lowest bit.
TEST_F(Composer, BlackOfAFourPlaneJob)
{
    OpenPage page(4, 64, 2);
    FCState *s = page.state();
    setWindow(s, 3, 1, passOnly); // nozzle 47
    setWord(s, 3, 0, 0, 0x00, 0x01);
    s->swathLeft = 0;
    s->swathRight = 2;
    EXPECT_EQ(composeSwathReference(&page.job, blackGroup), 1);
    EXPECT_EQ(inkedBytes(s), (std::vector<std::pair<int, uint8_t>>{{95, 0x01}}));
    EXPECT_EQ(s->bytesPerColumn, 6);
}

// The passes of a row print each dot of it exactly once.
TEST_F(Composer, PassMasksAreComplementary)
{
    // A chain lists the states a row goes through in one pass mode: two for mode 1, four for mode
    // 2. The row is inked solid before each pass, so the counts below show gaps and overlaps
    // between the masks directly.
    const struct {
        uint8_t mode;
        std::vector<uint8_t> states;
    } chains[] = {{1, {1, 2}}, {2, {3, 4, 5, 6}}};
    for (const auto &chain : chains) {
        for (int16_t phi = 0; phi < 4; ++phi) {
            OpenPage page(1, 64, 2, chain.mode);
            FCState *s = page.state();
            std::vector<int> times(16 * 4, 0);
            std::vector<uint32_t> firstPassPixels;
            for (uint8_t state : chain.states) {
                setWindow(s, 0, 1, state, phi);
                setWord(s, 0, 0, 0, 0xFF, 0xFF);
                setWord(s, 0, 0, 1, 0xFF, 0xFF);
                s->swathLeft = 0;
                s->swathRight = 4;
                composeSwathReference(&page.job, blackGroup);
                for (int column = 0; column < 32; ++column)
                    if (data(s)[column * 7 + 6] & 0x01) // nozzle 55
                        ++times[column];
            }
            for (int column = 0; column < 32; ++column)
                EXPECT_EQ(times[column], 1) << "phi " << phi << " column " << column;
        }
    }
}

// In the four-pass states the printed pixels are those whose number modulo 4 equals (phi + state -
// 3) modulo 4. For phi 1 and state 6 that is 4 % 4 = 0, giving 0, 4, 8 and 12. Phi is the nozzle
// stored for the row's first pass, not the nozzle it stands on now, which is 55 in every case.
TEST_F(Composer, FourPassMaskRotationFollowsTheFirstNozzle)
{
    const struct {
        int16_t phi;
        uint8_t state;
        std::vector<int> pixels;
    } cases[] = {
        {1, 3, {1, 5, 9, 13}},
        {1, 4, {2, 6, 10, 14}},
        {1, 5, {3, 7, 11, 15}},
        {1, 6, {0, 4, 8, 12}},
        {12, 3, {0, 4, 8, 12}},
        {13, 3, {1, 5, 9, 13}},
        {0, 1, {0, 2, 4, 6, 8, 10, 12, 14}},
        {0, 2, {1, 3, 5, 7, 9, 11, 13, 15}},
    };
    for (const auto &c : cases) {
        OpenPage page(1, 64, 2, 2);
        FCState *s = page.state();
        setWindow(s, 0, 1, c.state, c.phi);
        setWord(s, 0, 0, 0, 0xFF, 0xFF);
        s->swathLeft = 0;
        s->swathRight = 2;
        composeSwathReference(&page.job, blackGroup);
        std::vector<int> pixels;
        for (int column = 0; column < 16; ++column)
            if (data(s)[column * 7 + 6] & 0x01)
                pixels.push_back(column);
        EXPECT_EQ(pixels, c.pixels) << "phi " << c.phi << " state " << int(c.state);
    }
}

TEST_F(Composer, NothingToDraw)
{
    OpenPage page(3, 64, 2);
    FCState *s = page.state();
    for (int p = 0; p < 3; ++p) {
        setWindow(s, p, 4, passOnly);
        setWord(s, p, 0, 0, 0xFF, 0xFF);
    }
    // Filling the area with a non-zero pattern makes the emptiness check below prove that the
    // composer clears it, even when it has nothing to draw.
    std::memset(s->commandBuffer + 26, 0xEE, size_t(s->commandBufferSize - 26));

    // An empty extent: nothing drawn or counted, the area cleared, columns set.
    s->swathLeft = 8;
    // The extent is in bytes, left inclusive and right exclusive. A left edge of 8 is pixel 64, to
    // which the start column adds 65; the zero width still leaves the 18 columns of the middle
    // plane's shift.
    s->swathRight = 8;
    EXPECT_EQ(composeSwathReference(&page.job, colorGroup), 0);
    EXPECT_TRUE(inkedBytes(s).empty());
    EXPECT_EQ(s->inkDots[0], 0u);
    EXPECT_EQ(s->swathStartColumn, 65 + 64);
    EXPECT_EQ(s->swathColumns, 18);

    // Every window row finished.
    for (int p = 0; p < 3; ++p)
        setWindow(s, p, 4, passFinished);
    s->swathLeft = 0;
    s->swathRight = 2;
    EXPECT_EQ(composeSwathReference(&page.job, colorGroup), 0);
    EXPECT_EQ(s->inkDots[0], 0u);

    // A plane with no window is skipped; the others are composed.
    for (int p = 0; p < 3; ++p) {
        setWindow(s, p, 1, passOnly);
        setWord(s, p, 0, 0, 0x80, 0x00);
    }
    s->passRows[1] = 0;
    EXPECT_EQ(composeSwathReference(&page.job, colorGroup), 1);
    EXPECT_EQ(s->inkDots[0], 1u);
    EXPECT_EQ(s->inkDots[1], 0u);
    EXPECT_EQ(s->inkDots[2], 1u);

    // A window reaching past the rows stored is cut there.
    setWindow(s, 0, 4, passOnly);
    for (int r = 0; r < 4; ++r)
        setWord(s, 0, r, 0, 0x80, 0x00);
    s->rowsStored[0] = 2;
    // The composer adds to inkDots rather than setting it, so the dot counted by the previous call
    // has to be removed first.
    s->inkDots[0] = 0;
    composeSwathReference(&page.job, colorGroup);
    EXPECT_EQ(s->inkDots[0], 2u);
}

// The colour cases ink the middle plane because its shift carries its last pixel furthest right.
// The fullest black record is 9344 * 7 + 26 = 65434 bytes, and the 10896-pixel colour one is
// (10896 + 18) * 6 + 26 = 65510. Both must fit the record's 16-bit length.
TEST_F(Composer, WidestSwathStaysInsideTheDataArea)
{
    const struct {
        uint8_t planes, quality;
        uint16_t width;
        int16_t group;
        int plane;
    } cases[] = {{1, 2, 9344, blackGroup, 0},
                 {3, 4, 5440, colorGroup, 1},
                 {6, 2, 10896, secondColorGroup, 4}};
    for (const auto &c : cases) {
        OpenPage page(c.planes, c.width, c.quality);
        ASSERT_TRUE(page.started);
        FCState *s = page.state();
        for (int p = 0; p < c.planes; ++p)
            setWindow(s, p, 0, passOnly);
        setWindow(s, c.plane, 1, passOnly);
        setWord(s, c.plane, 0, s->wordsPerRow - 1, 0x00, 0x01); // the very last pixel
        s->swathLeft = 0;
        s->swathRight = s->bytesPerRow;
        EXPECT_EQ(composeSwathReference(&page.job, c.group), 1);
        const int lastColumn =
            16 * s->wordsPerRow - 1 + (c.group == blackGroup ? 0 : 18 * s->dataDepth);
        const auto inked = inkedBytes(s);
        ASSERT_EQ(inked.size(), 1u);
        EXPECT_EQ(inked[0].first / s->bytesPerColumn, lastColumn);
        EXPECT_EQ(s->swathColumns, lastColumn + 1);
        EXPECT_LE(26 + s->swathColumns * s->bytesPerColumn, 65535);
    }
}

// The left and right edges are byte positions within a row, and length is that of the whole
// record, header included.
struct HeaderCase {
    uint8_t planes, quality;
    uint16_t width;
    int16_t group, left, right;
    Bytes header;
    int length;
};

TEST_F(Composer, SwathRecordHeader)
{
    // Several header fields are big-endian words. In the first case 10 bytes are 80 pixels, plus
    // 18 gives 98 columns (0x62), and 98 * 6 + 26 = 614 (0x0266) is the length. The start is 65 +
    // 80 = 145 (0x91) and the last column 145 + 98 - 1 = 242 (0xF2). In the third case the 65
    // doubles as well: 130 + 800 = 930 (0x03A2).
    const HeaderCase cases[] = {
        {3,
         2,
         256,
         colorGroup,
         10,
         20,
         {0x1B, 0x2A, 0x04, 0x02, 0x66, 0x00, 0x01, 0x01, 0x00, 0x06, 0x11, 0x00, 0x62,
          0x00, 0x91, 0x00, 0xF2, 0x00, 0x00, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88},
         614},
        {1,
         0,
         64,
         blackGroup,
         0,
         4,
         {0x1B, 0x2A, 0x04, 0x00, 0xFA, 0x01, 0x01, 0x00, 0x01, 0x07, 0x11, 0x00, 0x20,
          0x00, 0x41, 0x00, 0x60, 0x00, 0x00, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88},
         250},
        {3,
         4,
         1600,
         colorGroup,
         100,
         300,
         {0x1B, 0x2A, 0x04, 0x26, 0x72, 0x00, 0x02, 0x01, 0x00, 0x06, 0x11, 0x06, 0x64,
          0x03, 0xA2, 0x0A, 0x05, 0x00, 0x00, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88},
         9842},
    };
    for (const auto &c : cases) {
        OpenPage page(c.planes, c.width, c.quality);
        ASSERT_TRUE(page.started);
        FCState *s = page.state();
        for (int p = 0; p < c.planes; ++p)
            setWindow(s, p, 0, passOnly);
        s->swathLeft = c.left;
        s->swathRight = c.right;
        composeSwathReference(&page.job, c.group);
        // Drops whatever was sent before this point, so that sent()[0] is the swath record itself.
        sent().clear();
        s->pendingAdvance = 0;
        sendPendingSwath(&page.job);
        ASSERT_EQ(sent().size(), 1u) << "no advance command for a zero advance";
        const Bytes &record = sent()[0].bytes;
        ASSERT_EQ(int(record.size()), c.length);
        EXPECT_EQ(Bytes(record.begin(), record.begin() + 26), c.header);
    }
}

// The advance must reach the printer before the data, or the swath would print at the previous
// paper position. It is cleared once sent, so it cannot be applied twice; 300 is 0x012C on the
// wire.
TEST_F(Composer, PendingSwathGoesOutAfterItsAdvance)
{
    OpenPage page(3, 64, 2);
    FCState *s = page.state();
    setWindow(s, 0, 1, passOnly);
    setWord(s, 0, 0, 0, 0x80, 0x00);
    s->swathLeft = 0;
    s->swathRight = 2;
    composeSwathReference(&page.job, colorGroup);
    s->pendingAdvance = 300;
    sendPendingSwath(&page.job);
    ASSERT_EQ(sent().size(), 2u);
    EXPECT_EQ(sent()[0].bytes, (Bytes{0x1B, 0x2A, 0x03, 0x01, 0x2C}));
    EXPECT_EQ(sent()[1].bytes[2], 0x04);
    EXPECT_EQ(s->pendingAdvance, 0);
}

} // namespace
