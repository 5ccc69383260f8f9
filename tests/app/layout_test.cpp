// Page decisions of the printer application and its ink book.
#include <gtest/gtest.h>

#include "fc_limits.h"
#include "ink.h"
#include "layout.h"

using namespace fcapp;

// Pins down how the printer application turns job options into page decisions, and how it keeps
// its ink account. The layout tests go from quality and resolution to pass settings, from
// cartridges and colour mode to a plane count, and from raster size to a printable window. Results
// that may be absent are asserted before they are dereferenced. The ink tests feed dot counts into
// a book, then read back percentages or saved state lines.
TEST(AppLayout, PassesFollowQualityAndResolution)
{
    struct Case {
        Quality q;
        int xdpi;
        // Every 600 dpi row expects level 4, whatever the quality. High raises the pass class to 2
        // at 300 dpi but stays at 1, the same as Normal, at 600 dpi.
        int level, passClass;
    } cases[] = {
        {Quality::Draft, 300, 0, 0}, {Quality::Normal, 300, 2, 1}, {Quality::High, 300, 2, 2},
        {Quality::Draft, 600, 4, 0}, {Quality::Normal, 600, 4, 1}, {Quality::High, 600, 4, 1},
    };
    for (const Case &c : cases) {
        const auto s = passSettingsFor(c.q, c.xdpi);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->qualityLevel, c.level) << c.xdpi;
        EXPECT_EQ(s->passClass, c.passClass) << c.xdpi;
        // The page's formatter settings carry them, and draft alone takes
        // the ordered dither.
        PageLayout layout;
        layout.pixelWidth = 640;
        const fchost::JobSettings job = pageSettings(4, *s, layout);
        EXPECT_EQ(job.quality, c.level);
        EXPECT_EQ(job.passClass, c.passClass);
        EXPECT_EQ(job.width, 640u);
        EXPECT_EQ(job.halftone, c.q == Quality::Draft ? fchost::Halftone::Ordered
                                                      : fchost::Halftone::ErrorDiffusion);
    }
    EXPECT_FALSE(passSettingsFor(Quality::Normal, 1200));
}

// In the two Auto cases the last argument decides between 1 and 4 planes. An explicit mode
// overrides it: Monochrome stays at 1 with true, and Color stays at 4 with false. Without a black
// cartridge even Monochrome needs 3 planes.
TEST(AppLayout, PlanesFollowCartridgesAndMode)
{
    EXPECT_EQ(planesFor(Cartridges::BlackAndColor, ColorMode::Monochrome, true), 1);
    EXPECT_EQ(planesFor(Cartridges::BlackAndColor, ColorMode::Color, false), 4);
    EXPECT_EQ(planesFor(Cartridges::BlackAndColor, ColorMode::ProcessMonochrome, true), 3);
    EXPECT_EQ(planesFor(Cartridges::BlackAndColor, ColorMode::Auto, false), 1);
    EXPECT_EQ(planesFor(Cartridges::BlackAndColor, ColorMode::Auto, true), 4);
    EXPECT_EQ(planesFor(Cartridges::ColorOnly, ColorMode::Monochrome, false), 3);
    EXPECT_EQ(planesFor(Cartridges::TwoColor, ColorMode::Color, true), 6);
    // Each keyword must survive parsing and printing unchanged, so the two functions have to be
    // edited together.
    for (const char *k : {"black-and-color", "color-only", "two-color"})
        EXPECT_STREQ(cartridgesKeyword(*parseCartridges(k)), k);
    EXPECT_FALSE(parseCartridges("black"));
}

TEST(AppLayout, LetterWindowInsideTheMargins)
{
    std::string why;
    // Letter at 300 dpi: 2550 x 3300; 75 dots each side (6.35 mm), 50 on top
    // (4.23 mm, rounded up), 150 below.
    const auto l = layoutPage(2550, 3300, 300, 300, 4, 2, why);
    ASSERT_TRUE(l) << why;
    EXPECT_EQ(l->firstColumn, 75u);
    EXPECT_EQ(l->columns, 2400u);
    EXPECT_EQ(l->pixelWidth, 2400u);
    EXPECT_EQ(l->firstRow, 50u);
    // The window keeps 3100 rows.
    EXPECT_EQ(l->rows, 3300u - 50u - 150u); // 12.7 mm is exactly 150 rows

    // A4 at 300 dpi: 2480 - 150 = 2330 columns, rounded down to 16.
    const auto a4 = layoutPage(2480, 3508, 300, 300, 4, 2, why);
    ASSERT_TRUE(a4) << why;
    // 2330 / 16 is 145 whole groups, and 145 * 16 = 2320; the 10 leftover columns are dropped.
    EXPECT_EQ(a4->columns, 2320u);

    // 600 x 300: columns in 600 dpi pixels, a multiple of 32; pixelWidth half.
    const auto d = layoutPage(5100, 3300, 600, 300, 4, 4, why);
    ASSERT_TRUE(d) << why;
    EXPECT_EQ(d->firstColumn, 150u);
    EXPECT_EQ(d->columns % 32, 0u);
    // The side margins double to 150 columns at 600 dpi, so 5100 - 300 = 4800, which is already
    // 150 * 32 and loses nothing to rounding.
    EXPECT_EQ(d->columns, 4800u);
    EXPECT_EQ(d->pixelWidth, 2400u);
}

TEST(AppLayout, WidestPagesAreCappedAndBadOnesRefused)
{
    std::string why;
    // A raster far wider than any swath record holds is cut to the widest.
    for (int planes : {1, 3, 4, 6})
        for (int level : {2, 4}) {
            const int xdpi = level == 4 ? 600 : 300;
            const auto l = layoutPage(60000, 3300, xdpi, 300, planes, level, why);
            ASSERT_TRUE(l) << why;
            // The expected width comes from the library's own limit for that plane count and
            // level, so the layout must follow if the limit changes.
            EXPECT_EQ(l->pixelWidth, FCMaxPixelWidth(uint8_t(planes), uint8_t(level)))
                << planes << " " << level;
        }
    // Refused for its 600 dpi row resolution.
    EXPECT_FALSE(layoutPage(2550, 3300, 300, 600, 4, 2, why));
    EXPECT_FALSE(layoutPage(2550, 3300, 300, 300, 4, 4, why)); // 300 dpi columns in data mode 3
    EXPECT_FALSE(layoutPage(80, 3300, 300, 300, 1, 2, why));   // no room between the margins
    // The top and bottom margins alone take 50 + 150 = 200 rows, more than the 150 available.
    EXPECT_FALSE(layoutPage(2550, 150, 300, 300, 1, 2, why));
}

TEST(AppInk, LevelsFallFromDotsAndComeBackOnRefill)
{
    InkBook book;
    const uint64_t four[6] = {fchost::kInkCapacityDots[Cyan] / 2, 1, 0,
                              fchost::kInkCapacityDots[Black]}; // c m y k
    book.addDots(7, 4, four);
    auto levels = book.levels(7);
    EXPECT_EQ(levels[Black], 0);
    EXPECT_EQ(levels[Cyan], 50);
    EXPECT_EQ(levels[Magenta], 99); // one dot shows: rounded down
    EXPECT_EQ(levels[Yellow], 100);
    const uint64_t six[6] = {0, 0, 0, 5, 0, 0};
    book.addDots(7, 6, six);
    // The fourth counter means black in a four-plane job but light cyan in a six-plane one, so
    // addDots has to map counters by plane count.
    EXPECT_EQ(book.used(7)[LightCyan], 5u);
    book.refill(7, Cartridge::Color);
    levels = book.levels(7);
    EXPECT_EQ(levels[Cyan], 100);
    // Refilling the colour cartridge must leave the exhausted black one at 0.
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
    // A good line holds a printer number above zero and seven counters. These break that with
    // missing or extra fields, a printer of 0 or -1, a non-number, and a value too large for 64
    // bits.
    for (const char *bad :
         {"FCInkUsed", "FCInkUsed 0 1 2 3 4 5 6 7", "FCInkUsed 2 1 2 3",
          "FCInkUsed 2 1 2 3 4 5 6 x", "FCInkUsed 2 1 2 3 4 5 6 7 8", "FCInkUsed -1 1 2 3 4 5 6 7",
          "FCInkUsed 2 99999999999999999999 2 3 4 5 6 7"})
        EXPECT_FALSE(copy.readStateLine(bad)) << bad;
    // Several rejected lines name printer 2 and begin with a valid counter of 1, so a zero here
    // shows that nothing is stored before the whole line has been accepted.
    EXPECT_EQ(copy.used(2)[0], 0u);
}
