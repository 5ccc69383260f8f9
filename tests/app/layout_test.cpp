// Page decisions of the printer application and its ink book.
#include <gtest/gtest.h>

#include "fc_limits.h"
#include "ink.h"
#include "layout.h"

#include <cstring>

using namespace fcapp;

namespace {

cups_page_header2_t sheet(uint32_t width, uint32_t height, unsigned xdpi = 300, unsigned ydpi = 300)
{
    // The braces zero the whole header, so planPage sees no stray values in the fields a test
    // doesn't set.
    cups_page_header2_t h{};
    h.HWResolution[0] = xdpi;
    h.HWResolution[1] = ydpi;
    h.cupsWidth = width;
    h.cupsHeight = height;
    return h;
}

fchost::RasterFormat format(int channels)
{
    fchost::RasterFormat f;
    f.channels = channels;
    return f;
}

// Gives the text of the error planPage throws, or an empty string when the page is accepted. A
// search in it then finds nothing, so an accepted page fails the test too.
std::string refusal(const cups_page_header2_t &h, const PageOptions &o = {})
{
    try {
        planPage(h, format(3), o);
    } catch (const fchost::Error &e) {
        return e.what();
    }
    return "";
}

} // namespace

// A full-page raster is cut to the margins and printed from the formatter's
// origin, its planes from the cartridges, the mode and the raster.
TEST(AppLayout, FullSheetsThroughThePlanner)
{
    PageOptions o;
    // Letter at 300 dpi is 2550 columns, and 75 are cut on each side: 75 + 2400 + 75. Of the 3300
    // rows, 50 are cut at the top and 150 at the bottom.
    const fchost::PagePlan letter = planPage(sheet(2550, 3300), format(3), o);
    EXPECT_EQ(letter.firstColumn, 75u);
    EXPECT_EQ(letter.columns, 2400u);
    EXPECT_EQ(letter.firstRow, 50u);
    EXPECT_EQ(letter.rows, 3100u);
    EXPECT_EQ(letter.job.planes, 4);
    EXPECT_EQ(letter.job.left, 0);
    EXPECT_EQ(letter.job.top, 0);
    EXPECT_EQ(planPage(sheet(2550, 3300), format(1), o).job.planes, 1);
    o.cartridges = Cartridges::TwoColour;
    o.quality = PrintQuality::Draft;
    o.mediaType = "photographic-glossy";
    // The same 8.5 inches at 600 dpi across are 5100 columns, yet the job is still 2400 wide. One
    // channel is enough for six planes here, since the cartridges and the photo media ask for
    // them.
    const fchost::PagePlan photo = planPage(sheet(5100, 3300, 600), format(1), o);
    EXPECT_EQ(photo.job.planes, 6);
    EXPECT_EQ(photo.job.quality, 4);
    EXPECT_EQ(photo.job.passClass, 0);
    EXPECT_EQ(photo.job.halftone, fchost::Halftone::Ordered);
    EXPECT_EQ(photo.job.media, fchost::Media::Photo);
    EXPECT_EQ(photo.job.width, 2400u);
    o.mediaType = "transparency"; // not a media the printer knows: auto
    EXPECT_EQ(planPage(sheet(2550, 3300), format(3), o).job.media, fchost::Media::Auto);

    // Only this way round is it refused: 600 across by 300 down was planned above.
    EXPECT_NE(refusal(sheet(2550, 3300, 300, 600)).find("unsupported resolution 300x600"),
              std::string::npos);
    // 80 columns are fewer than the 150 that the two side margins take.
    EXPECT_NE(refusal(sheet(80, 3300)).find("margins"), std::string::npos);
    EXPECT_NE(refusal(sheet(2550, 40000)).find("rows tall"), std::string::npos);
}

// The media types offered: auto first, then the host's media table.
TEST(AppLayout, MediaTypesFromTheTable)
{
    const auto &types = mediaTypeKeywords();
    // An assertion that stops the test, because the loop below indexes one past the host table's
    // own positions.
    ASSERT_EQ(types.size(), fchost::mediaTypes().size() + 1);
    EXPECT_STREQ(types[0], "auto");
    for (size_t i = 0; i < fchost::mediaTypes().size(); ++i)
        EXPECT_STREQ(types[i + 1], fchost::mediaTypes()[i].pwgType);
}

TEST(AppInk, LevelsFallFromDotsAndComeBackOnRefill)
{
    InkBook book;
    // Half the cyan, a single magenta dot and all of the black; the last two slots stay zero.
    const uint64_t four[6] = {fchost::kInkCapacityDots[Cyan] / 2, 1, 0,
                              fchost::kInkCapacityDots[Black]}; // c m y k
    book.addDots(7, 4, four);
    auto levels = book.levels(7);
    EXPECT_EQ(levels[Black], 0);
    EXPECT_EQ(levels[Cyan], 50);
    EXPECT_EQ(levels[Magenta], 99); // one dot shows: rounded down
    EXPECT_EQ(levels[Yellow], 100);
    // What a slot means depends on the plane count: the fourth is black with four planes but light
    // cyan with six.
    const uint64_t six[6] = {0, 0, 0, 5, 0, 0};
    book.addDots(7, 6, six);
    EXPECT_EQ(book.used(7)[LightCyan], 5u);
    // Refilling one cartridge resets its own inks only, so the black stays empty.
    book.refill(7, Cartridge::Color);
    levels = book.levels(7);
    EXPECT_EQ(levels[Cyan], 100);
    EXPECT_EQ(levels[Black], 0);
    EXPECT_EQ(book.levels(8)[Black], 100); // another printer is untouched
}

TEST(AppInk, StateLinesRoundTripAndBadOnesAreIgnored)
{
    InkBook book;
    const uint64_t dots[6] = {123};
    book.addDots(3, 1, dots);
    InkBook copy;
    for (const auto &line : book.stateLines())
        EXPECT_TRUE(copy.readStateLine(line)) << line;
    EXPECT_EQ(copy.used(3), book.used(3));
    // A good line has a printer number from 1 up and exactly seven counts. These have too few or
    // too many fields, a printer of 0 or -1, a letter for a digit, or a count beyond 64 bits.
    for (const char *bad :
         {"FCInkUsed", "FCInkUsed 0 1 2 3 4 5 6 7", "FCInkUsed 2 1 2 3",
          "FCInkUsed 2 1 2 3 4 5 6 x", "FCInkUsed 2 1 2 3 4 5 6 7 8", "FCInkUsed -1 1 2 3 4 5 6 7",
          "FCInkUsed 2 99999999999999999999 2 3 4 5 6 7"})
        EXPECT_FALSE(copy.readStateLine(bad)) << bad;
    // A line that fails at its last field must not leave the counts before it in the book.
    EXPECT_EQ(copy.used(2)[0], 0u);
}
