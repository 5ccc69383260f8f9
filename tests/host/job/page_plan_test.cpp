// The page planner: what every front end decides about a page.
#include <gtest/gtest.h>

#include "fc_limits.h"
#include "page_plan.h"

#include <string>

using namespace fchost;

namespace {

// Turns a plan into a string that can be compared: the message of the Error that planPage throws,
// or an empty string when the page is accepted. An exception of another type is not caught and
// fails the test. Looking for text in the result also fails for an accepted page, since nothing is
// found in an empty string.
std::string refusal(const PageRequest &page)
{
    try {
        planPage(page);
    } catch (const Error &e) {
        return e.what();
    }
    return "";
}

// A request that planPage accepts as it stands, so a test can change one field and know what
// caused the outcome. Only columns scale with xdpi, by a whole factor: 600 gives 2550 * 2 = 5100
// columns, while the 3300 rows stay, because ydpi keeps its default.
PageRequest letter(Placement placement, unsigned xdpi = 300)
{
    PageRequest page;
    page.xdpi = xdpi;
    page.placement = placement;
    if (placement == Placement::FullSheet) {
        page.width = 2550 * (xdpi / 300);
        page.height = 3300;
    } else {
        page.width = 2400 * (xdpi / 300);
        page.height = 3150;
        page.haveBox = true;
        // The corner is in points, 72 to the inch, unlike the width and height in raster units: 18
        // pt is 18 * 300 / 72 = 75 columns at 300 dpi and 12 pt is 50 rows.
        page.boxLeft = 18;
        page.boxTop = 12;
    }
    return page;
}

} // namespace

// Quality and resolution to quality level, passes and halftone, the same
// for every front end: draft is one pass of ordered dither.
TEST(PagePlan, QualityAtEachResolution)
{
    // The level follows the resolution except for draft at 300 dpi, which drops to 0; at 600 dpi
    // draft keeps level 4 and saves only passes. High doubles the passes of Normal at 300 dpi but
    // equals it at 600.
    const struct {
        PrintQuality q;
        unsigned xdpi;
        int level, passes;
        Halftone halftone;
    } cases[] = {
        {PrintQuality::Draft, 300, 0, 1, Halftone::Ordered},
        {PrintQuality::Normal, 300, 2, 2, Halftone::ErrorDiffusion},
        {PrintQuality::High, 300, 2, 4, Halftone::ErrorDiffusion},
        {PrintQuality::Draft, 600, 4, 1, Halftone::Ordered},
        {PrintQuality::Normal, 600, 4, 2, Halftone::ErrorDiffusion},
        {PrintQuality::High, 600, 4, 2, Halftone::ErrorDiffusion},
    };
    for (const auto &c : cases)
        for (Placement placement : {Placement::ImagingBox, Placement::FullSheet}) {
            // Both placements run through the same table, so the choice of quality cannot come to
            // depend on how the page is placed.
            PageRequest page = letter(placement, c.xdpi);
            page.quality = c.q;
            const PagePlan plan = planPage(page);
            EXPECT_EQ(plan.job.quality, c.level) << c.xdpi << " " << int(c.q);
            // The plan holds a pass class, not a count; passesFor needs the level as well to turn
            // it into passes.
            EXPECT_EQ(passesFor(plan.job.passClass, plan.job.quality), c.passes) << c.xdpi;
            EXPECT_EQ(plan.job.halftone, c.halftone);
            EXPECT_FALSE(plan.job.feed);
        }
    // A supported value on one axis is not enough: 600 across is accepted with the default ydpi
    // but refused with 600 down. Only the first element has to name std::pair, as the list's type
    // is deduced from it.
    for (auto [x, y] : {std::pair{300u, 600u}, {600u, 600u}, {360u, 360u}, {1200u, 300u}}) {
        PageRequest page = letter(Placement::FullSheet);
        page.xdpi = x;
        page.ydpi = y;
        EXPECT_NE(refusal(page).find("unsupported resolution " + std::to_string(x) + "x" +
                                     std::to_string(y)),
                  std::string::npos);
    }
}

TEST(PagePlan, PlanesFromCartridgesAndMode)
{
    // With black and colour cartridges an explicit mode wins over the raster's own kind, and only
    // Auto looks at colourRaster. The other two sets fix the count whatever the mode: monochrome
    // still takes 3 planes with colour only and 6 with two colour cartridges.
    const struct {
        Cartridges c;
        ColourMode mode;
        bool colourRaster;
        int planes;
    } cases[] = {
        {Cartridges::BlackAndColour, ColourMode::Monochrome, true, 1},
        {Cartridges::BlackAndColour, ColourMode::Colour, false, 4},
        {Cartridges::BlackAndColour, ColourMode::ProcessMonochrome, true, 3},
        {Cartridges::BlackAndColour, ColourMode::Auto, false, 1},
        {Cartridges::BlackAndColour, ColourMode::Auto, true, 4},
        {Cartridges::ColourOnly, ColourMode::Monochrome, false, 3},
        {Cartridges::TwoColour, ColourMode::Monochrome, false, 6},
        {Cartridges::TwoColour, ColourMode::Colour, true, 6},
    };
    for (const auto &c : cases)
        EXPECT_EQ(planesFor(c.c, c.mode, c.colourRaster), c.planes)
            << cartridgesKeyword(c.c) << " " << int(c.mode);
    // Keyword and enumerator must convert both ways without loss, so a new cartridge set needs its
    // entry in the parser and in the printer.
    for (const char *k : cartridgeKeywords())
        EXPECT_STREQ(cartridgesKeyword(*parseCartridges(k)), k);
    // The position in the list is held as well as the spelling. The refused word below is the
    // beginning of this keyword, so matching a prefix is not enough.
    EXPECT_STREQ(cartridgeKeywords()[0], "black-and-color");
    EXPECT_FALSE(parseCartridges("black"));
}

// Auto is photo paper's limit with the photo cartridges, plain paper's
// otherwise; a named media keeps its own.
TEST(PagePlan, MediaSetsTheInkLimit)
{
    // Six planes appear with the default media and with Plain to show the order of the rules: 320
    // when the media is left open, 280 once plain paper is named.
    const struct {
        int planes;
        Media media;
        int limit;
    } cases[] = {
        {4, kDefaultMedia, 280}, {6, kDefaultMedia, 320}, {1, kDefaultMedia, 280},
        {6, Media::Plain, 280},  {4, Media::Photo, 320},  {3, Media::Envelope, 240},
    };
    for (const auto &c : cases) {
        PageRequest page = letter(Placement::FullSheet);
        page.planes = c.planes;
        page.media = c.media;
        EXPECT_EQ(inkLimitOf(planPage(page).job), c.limit) << c.planes << " " << int(c.media);
    }
    // The default exists as a keyword and as an enumerator; this keeps the two in step.
    EXPECT_EQ(parseMedia(kDefaultMediaType), kDefaultMedia);
}

// An imaging-box page prints whole from the box's corner; a full sheet is
// cut to the margins and printed from the formatter's origin.
TEST(PagePlan, WindowAndOrigin)
{
    // The job's width counts 300 dpi pixels, so 4800 columns at 600 dpi still give 2400. The left
    // offset counts raster columns: at 600 dpi the box lies at 150, less 130 for the formatter's
    // margin, which leaves 20. Rows are the same at both resolutions.
    const struct {
        const char *name;
        PageRequest page;
        uint16_t left, top;
        uint32_t firstColumn, columns, firstRow, rows, width;
    } cases[] = {
        // 18 pt: 75 columns, 10 past the formatter's own 65; 12 pt: 50 rows.
        {"BoxAt300", letter(Placement::ImagingBox), 10, 50, 0, 2400, 0, 3150, 2400},
        {"BoxAt600", letter(Placement::ImagingBox, 600), 20, 50, 0, 4800, 0, 3150, 2400},
        // Letter: 75 columns each side, 50 rows on top, 150 below.
        {"SheetAt300", letter(Placement::FullSheet), 0, 0, 75, 2400, 50, 3100, 2400},
        {"SheetAt600", letter(Placement::FullSheet, 600), 0, 0, 150, 4800, 50, 3100, 2400},
    };
    for (const auto &c : cases) {
        const PagePlan plan = planPage(c.page);
        EXPECT_EQ(plan.job.left, c.left) << c.name;
        EXPECT_EQ(plan.job.top, c.top) << c.name;
        EXPECT_EQ(plan.firstColumn, c.firstColumn) << c.name;
        EXPECT_EQ(plan.columns, c.columns) << c.name;
        EXPECT_EQ(plan.firstRow, c.firstRow) << c.name;
        EXPECT_EQ(plan.rows, c.rows) << c.name;
        EXPECT_EQ(plan.job.width, c.width) << c.name;
    }
    // A4 at 300 dpi: 2480 - 150 columns, cut to whole 16-pixel groups.
    PageRequest a4 = letter(Placement::FullSheet);
    // 2330 columns remain, and 2330 / 16 is 145 whole groups, so 145 * 16 = 2320 are printed.
    a4.width = 2480;
    EXPECT_EQ(planPage(a4).columns, 2320u);
    // A box inside the formatter's margin, or none, prints at its origin.
    PageRequest narrow = letter(Placement::ImagingBox);
    // 9 pt is 37.5 columns, less than the formatter's 65; the difference stops at 0 instead of
    // going negative.
    narrow.boxLeft = 9;
    EXPECT_EQ(planPage(narrow).job.left, 0);
    // The request still carries boxTop = 12 here, so a top of 0 shows that the corner is ignored
    // without the flag.
    narrow.haveBox = false;
    EXPECT_EQ(planPage(narrow).job.top, 0);
}

// The widest page: a full sheet is cut to it, an imaging box refused.
TEST(PagePlan, WidestPage)
{
    for (int planes : {1, 3, 4, 6})
        for (unsigned xdpi : {300u, 600u}) {
            // The limit is in 300 dpi pixels and depends on planes and quality level, hence the
            // same 4 or 2 that the planner picks for the resolution.
            const uint16_t widest = FCMaxPixelWidth(uint8_t(planes), xdpi == 600 ? 4 : 2);
            PageRequest sheet = letter(Placement::FullSheet, xdpi);
            sheet.planes = planes;
            sheet.width = 60000;
            EXPECT_EQ(planPage(sheet).job.width, widest) << planes << " " << xdpi;
            PageRequest box = letter(Placement::ImagingBox, xdpi);
            box.planes = planes;
            // One 300 dpi pixel too many, which is two raster columns at 600 dpi. The message must
            // give the limit in raster columns, the unit of the request.
            box.width = (widest + 1) * (xdpi / 300);
            EXPECT_NE(refusal(box).find("at most " + std::to_string(widest * (xdpi / 300))),
                      std::string::npos)
                << planes << " " << xdpi << ": " << refusal(box);
        }
}

// The tallest page the paper advance spans from the page's top offset, in
// raster rows; the same message from every front end.
TEST(PagePlan, RowLimit)
{
    // The most rows a page can have with a top offset of 0: its last row has index room - 1, and
    // adding FC_HEAD_REACH_ROWS to that gives exactly FC_MAX_ADVANCE_ROWS.
    const uint32_t room = FC_MAX_ADVANCE_ROWS + 1 - FC_HEAD_REACH_ROWS;
    PageRequest box = letter(Placement::ImagingBox);
    box.height = room - 50; // the box's 50 rows of top margin count
    EXPECT_EQ(refusal(box), "");
    box.height += 1;
    // One row over the limit: the page has room - 50 + 1 = room - 49 rows, and the message names
    // both numbers.
    EXPECT_EQ(refusal(box), "the page is " + std::to_string(room - 49) +
                                " rows tall; the printer takes at most " +
                                std::to_string(room - 50) + " rows at 300 dpi");
    PageRequest sheet = letter(Placement::FullSheet);
    // The sheet's top offset is 0, so all of room is left for printed rows. The message counts
    // rows of the whole sheet, margins included, as the caller supplied them.
    sheet.height = room + 200; // 200 rows of margins cut off
    EXPECT_EQ(refusal(sheet), "");
    sheet.height += 1;
    EXPECT_EQ(refusal(sheet), "the page is " + std::to_string(room + 201) +
                                  " rows tall; the printer takes at most " +
                                  std::to_string(room + 200) + " rows at 300 dpi");
    PageRequest far = letter(Placement::ImagingBox);
    // This is about 1.67e10 rows, more than 32 bits hold; it must end as a page too tall, not wrap
    // round to a small offset that passes.
    far.boxTop = 4e9; // no rows left at all
    EXPECT_NE(refusal(far).find("rows tall"), std::string::npos);
}

TEST(PagePlan, PagesThatCannotBePrinted)
{
    // Sizes sit on the edges: 150 columns are the two 75-column margins and 200 rows are 50 + 150,
    // so nothing is left, while 160 leaves 10 columns, short of a group. The two left margins
    // reach different checks: 500000 pt is over two million columns, beyond a 16-bit offset, but
    // 15500 pt is about 64583 - 65 = 64518, which fits 16 bits and is refused as an offset too far
    // right.
    const struct {
        const char *name;
        Placement placement;
        void (*change)(PageRequest &);
        const char *message;
    } cases[] = {
        {"Empty", Placement::ImagingBox, [](PageRequest &p) { p.height = 0; }, "empty"},
        {"NoWidth", Placement::FullSheet, [](PageRequest &p) { p.width = 0; }, "empty"},
        {"InsideTheMargins", Placement::FullSheet, [](PageRequest &p) { p.width = 150; },
         "smaller than its margins"},
        {"ShortInsideTheMargins", Placement::FullSheet, [](PageRequest &p) { p.height = 200; },
         "smaller than its margins"},
        {"NarrowerThanAGroup", Placement::FullSheet, [](PageRequest &p) { p.width = 160; },
         "16-pixel group"},
        {"LeftMarginWraps", Placement::ImagingBox, [](PageRequest &p) { p.boxLeft = 500000; },
         "left margin"},
        {"LeftPastTheLastColumn", Placement::ImagingBox, [](PageRequest &p) { p.boxLeft = 15500; },
         "left offset"},
        {"Planes", Placement::FullSheet, [](PageRequest &p) { p.planes = 2; }, "planes"},
    };
    for (const auto &c : cases) {
        PageRequest page = letter(c.placement);
        // Each change is a lambda without captures, so it converts to the plain function pointer
        // in the table.
        c.change(page);
        EXPECT_NE(refusal(page).find(c.message), std::string::npos)
            << c.name << ": " << refusal(page);
    }
}
