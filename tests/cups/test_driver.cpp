// The driver's logic without running a filter: page headers to formatter
// settings, raster rows to strips, and the ink state file.
#include "cupstest.h"
#include "fccups.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cups/ppd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>

using cupstest::header;
using cupstest::readText;
using cupstest::TempDir;
using cupstest::writeText;

namespace {

// ------------------------------------------------------------ page setup

// Why planPage refuses a header; "" when it plans the page.
std::string refusal(const cups_page_header2_t &h)
{
    // An fchost::Error is the one exception read as a refusal. Anything else planPage throws
    // passes through and fails the calling test.
    try {
        fccups::planPage(h);
    } catch (const fchost::Error &e) {
        return e.what();
    }
    return "";
}

// One row of the plan table. The fields up to width go into the page header; planes, quality,
// passes and formatterWidth are what planPage must make of them.
struct PlanCase {
    const char *name;
    // printQuality goes into cupsInteger[1] as 3 for draft, 4 for normal and 5 for best. The
    // NoQualityIsNormal row holds 0, which must plan like 4.
    unsigned cs, bits, xres, printQuality;
    uint32_t width;
    int planes, quality, passes;
    uint32_t formatterWidth; // pixels handed to the formatter, before padding
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in its
// messages instead of the bytes of the struct.
void PrintTo(const PlanCase &c, std::ostream *os)
{
    *os << c.name;
}

class PlanTable : public testing::TestWithParam<PlanCase> {};

TEST_P(PlanTable, MapsHeaderToSettings)
{
    const PlanCase &c = GetParam();
    cups_page_header2_t h = header(c.cs, c.width, 100, c.xres, c.bits);
    h.cupsInteger[1] = c.printQuality;
    // The refusal is checked first, so a header that cannot be planned fails with its own message
    // rather than with an exception from the next line.
    ASSERT_EQ(refusal(h), "");
    const fccups::PagePlan plan = fccups::planPage(h);
    EXPECT_EQ(plan.job.planes, c.planes);
    EXPECT_EQ(plan.job.quality, c.quality);
    // Quality alone does not give the pass count. CmyNormal and CmykBest both plan quality 2 but
    // need 2 and 4 passes, so passClass has to carry the difference.
    EXPECT_EQ(fchost::passesFor(plan.job.passClass, plan.job.quality), c.passes);
    EXPECT_EQ(plan.job.width, c.formatterWidth);
    // Quality 4 is the 600x300 mode, where each formatter pixel covers two printer columns.
    // DoubleDraft turns 4800 raster columns into 2400 pixels, and its strip is paddedWidth(2400) *
    // 2 bits wide.
    EXPECT_EQ(plan.stripBits, fchost::paddedWidth(c.formatterWidth) * (c.quality == 4 ? 2 : 1));
    EXPECT_FALSE(plan.job.feed);
}

// Odd widths are here for the rounding: 2401 columns at 300 dpi stay 2401, while 4801 at 600 dpi
// round up to 2401 pixels so the last column is kept. WidestColour sits right on the 10896 limit
// that the AbsurdWidth refusal names.
INSTANTIATE_TEST_SUITE_P(
    Models, PlanTable,
    testing::Values(PlanCase{"GrayDraft", CUPS_CSPACE_K, 8, 300, 3, 2400, 1, 0, 1, 2400},
                    PlanCase{"WhiteNormal", CUPS_CSPACE_W, 8, 300, 4, 2400, 1, 2, 2, 2400},
                    PlanCase{"CmyNormal", CUPS_CSPACE_CMY, 8, 300, 4, 2400, 3, 2, 2, 2400},
                    PlanCase{"CmykBest", CUPS_CSPACE_CMYK, 8, 300, 5, 2401, 4, 2, 4, 2401},
                    PlanCase{"PhotoBest", CUPS_CSPACE_RGB, 8, 300, 5, 2400, 6, 2, 4, 2400},
                    PlanCase{"NoQualityIsNormal", CUPS_CSPACE_CMYK, 8, 300, 0, 64, 4, 2, 2, 64},
                    PlanCase{"DoubleDraft", CUPS_CSPACE_CMYK, 8, 600, 3, 4800, 4, 4, 1, 2400},
                    PlanCase{"DoubleBestIsTwoPasses", CUPS_CSPACE_RGB, 8, 600, 5, 4801, 6, 4, 2,
                             2401},
                    PlanCase{"OneBitBlack", CUPS_CSPACE_K, 1, 300, 4, 2400, 1, 2, 2, 2400},
                    PlanCase{"OneBitCmyDouble", CUPS_CSPACE_CMY, 1, 600, 4, 100, 3, 4, 2, 50},
                    PlanCase{"WidestColour", CUPS_CSPACE_CMYK, 8, 300, 4, 10896, 4, 2, 2, 10896}),
    [](const auto &info) { return std::string(info.param.name); });

// One way to spoil a good header. change edits the header in place, and message is a piece of text
// that the refusal must contain.
struct RefusedCase {
    const char *name;
    std::function<void(cups_page_header2_t &)> change;
    const char *message;
};

void PrintTo(const RefusedCase &c, std::ostream *os)
{
    *os << c.name;
}

class RefusedTable : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedTable, ExplainsWhy)
{
    // Each case starts from the same 300 dpi CMYK page, so the refusal comes from what change did
    // to it. A new case should keep the other fields consistent, or an earlier check may answer
    // with another message.
    cups_page_header2_t h = header(CUPS_CSPACE_CMYK, 2400, 3100);
    GetParam().change(h);
    EXPECT_NE(refusal(h).find(GetParam().message), std::string::npos) << refusal(h);
}

// Changes the depth and recomputes the line length to match, so the header is refused for its
// depth and not for its bytes per line. With 2400 pixels, 64 bits per pixel give 19200 bytes and 4
// bits give 1200; a partial byte rounds up.
void relayout(cups_page_header2_t &h, unsigned bits, unsigned bpp)
{
    h.cupsBitsPerColor = bits;
    h.cupsBitsPerPixel = bpp;
    h.cupsBytesPerLine = (h.cupsWidth * bpp + 7) / 8;
}

// Store a number a raster may hold in an enumerated header field, whether or
// not the enumeration names it.
template <typename Enum> void setRaw(Enum &field, uint32_t value)
{
    // Copying the bytes avoids converting an out-of-range number to the enumeration type, which
    // C++ leaves undefined. The field must be four bytes wide for this to fill it and nothing
    // more.
    std::memcpy(&field, &value, sizeof value);
}

// Moves the imaging box sideways and keeps it 576 points wide, which is the raster's 2400 columns
// at 300 dpi. With left at 15500 the margin is 64583 columns, refused as a left offset; 500000 is
// refused earlier as a left margin.
void shiftBox(cups_page_header2_t &h, unsigned left)
{
    h.ImagingBoundingBox[0] = left;
    h.ImagingBoundingBox[2] = left + 576;
}

INSTANTIATE_TEST_SUITE_P(
    Headers, RefusedTable,
    testing::Values(
        RefusedCase{"SixteenBits", [](auto &h) { relayout(h, 16, 64); }, "16 bits per colour"},
        RefusedCase{"TwoBits", [](auto &h) { relayout(h, 2, 8); }, "2 bits per colour"},
        RefusedCase{"OneBitRgb",
                    [](auto &h) {
                        // Three 1-bit colours take a 4-bit pixel, so the layout is consistent and
                        // what remains to refuse is the RGB space at one bit.
                        h.cupsColorSpace = CUPS_CSPACE_RGB;
                        relayout(h, 1, 4);
                    },
                    "photo colour model needs 8 bits"},
        RefusedCase{"SixColourSpace", [](auto &h) { h.cupsColorSpace = CUPS_CSPACE_KCMYcm; },
                    "colour space"},
        RefusedCase{"Planar", [](auto &h) { h.cupsColorOrder = CUPS_ORDER_PLANAR; },
                    "colour order"},
        RefusedCase{"OrderNoEnumNames", [](auto &h) { setRaw(h.cupsColorOrder, 202752); },
                    "colour order 202752"},
        RefusedCase{"SpaceNoEnumNames", [](auto &h) { setRaw(h.cupsColorSpace, 0x80000001u); },
                    "colour space 2147483649"},
        RefusedCase{"Resolution", [](auto &h) { h.HWResolution[0] = h.HWResolution[1] = 360; },
                    "resolution 360x360"},
        RefusedCase{"AbsurdWidth",
                    [](auto &h) {
                        // The line length follows the width, 4 bytes for each of 100000 pixels, so
                        // that the width limit is what answers.
                        h.cupsWidth = 100000;
                        h.cupsBytesPerLine = 400000;
                    },
                    "at most 10896"},
        RefusedCase{"TooWideAtDouble",
                    [](auto &h) {
                        // WidestColour shows 10896 columns accepted at 300 dpi. At 600 dpi the
                        // same number is over the lower limit of 10880.
                        h.HWResolution[0] = 600;
                        h.cupsWidth = 10896;
                        h.cupsBytesPerLine = 4 * 10896;
                    },
                    "at most 10880"},
        RefusedCase{"WidthWraps",
                    [](auto &h) {
                        // Four bytes times 0xFFFFFFFF pixels wraps to 0xFFFFFFFC in 32 bits, just
                        // the line length given here. The mismatch shows only when the product is
                        // worked out in a wider type.
                        h.cupsWidth = 0xFFFFFFFFu;
                        h.cupsBytesPerLine = 0xFFFFFFFCu;
                    },
                    "bytes per line"},
        RefusedCase{"Empty", [](auto &h) { h.cupsHeight = 0; }, "empty"},
        RefusedCase{"TooTall", [](auto &h) { h.cupsHeight = 40000; }, "rows tall"},
        RefusedCase{"BytesPerLine", [](auto &h) { h.cupsBytesPerLine -= 1; }, "bytes per line"},
        RefusedCase{"LeftMarginWraps", [](auto &h) { shiftBox(h, 500000); }, "left margin"},
        RefusedCase{"LeftPastTheLastColumn", [](auto &h) { shiftBox(h, 15500); }, "left offset"},
        RefusedCase{"TopMarginHuge",
                    [](auto &h) {
                        // The top margin is the page height less the top of the box, here
                        // 3999999000 points. That is about 16.7 thousand million rows at 300 dpi,
                        // more than 32 bits hold, and it must still come out as too tall instead
                        // of wrapping to a small margin.
                        h.PageSize[1] = 4000000000u;
                        h.ImagingBoundingBox[3] = 1000;
                    },
                    "rows tall"},
        RefusedCase{"BitsPerPixel", [](auto &h) { h.cupsBitsPerPixel = 24; }, "bits per pixel"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(PlanOrigin, ComesFromTheImagingBox)
{
    fccups::PagePlan plan;
    // 18 pt left margin: 75 columns at 300 dpi, 150 at 600, less the
    // formatter's own 65 (130) columns; 12 pt top margin: 50 rows.
    ASSERT_NO_THROW(plan = fccups::planPage(header(CUPS_CSPACE_K, 2400, 100)));
    EXPECT_EQ(plan.job.left, 10);
    EXPECT_EQ(plan.job.top, 50);
    ASSERT_NO_THROW(plan = fccups::planPage(header(CUPS_CSPACE_K, 4800, 100, 600)));
    EXPECT_EQ(plan.job.left, 20);
    // Only the horizontal resolution doubled, so 12 points are still 12 * 300 / 72 = 50 rows.
    EXPECT_EQ(plan.job.top, 50);

    cups_page_header2_t narrow = header(CUPS_CSPACE_K, 2400, 100);
    // Nine points are about 37 columns, fewer than the formatter's own 65. The difference would be
    // negative, so the left offset stops at 0.
    narrow.ImagingBoundingBox[0] = 9; // inside the formatter's margin
    ASSERT_NO_THROW(plan = fccups::planPage(narrow));
    EXPECT_EQ(plan.job.left, 0);

    cups_page_header2_t bare = header(CUPS_CSPACE_K, 2400, 100);
    // An all-zero box means that the header states no box. Taken literally, its top edge at 0
    // would count the whole page length as top margin; the plan must start at the origin instead.
    std::fill(std::begin(bare.ImagingBoundingBox), std::end(bare.ImagingBoundingBox), 0u);
    ASSERT_NO_THROW(plan = fccups::planPage(bare));
    EXPECT_EQ(plan.job.left, 0);
    EXPECT_EQ(plan.job.top, 0);

    // The top margin counts against the tallest page.
    cups_page_header2_t tall = header(CUPS_CSPACE_K, 2400, fccups::kMaxPageRows - 50);
    // With the 50 rows of top margin this page reaches kMaxPageRows exactly and is still accepted.
    // One row more, added below, tips it over.
    EXPECT_EQ(refusal(tall), "");
    tall.cupsHeight += 1;
    EXPECT_NE(refusal(tall), "");
}

// The page header's MediaType picks the media and so the ink limit; a name
// the driver does not know, or none, is Auto (photo paper for the photo
// model, plain paper for the others).  The job's MediaType option stands in
// for a header that names none.
TEST(PlanMedia, MediaTypeSetsTheInkLimit)
{
    // The colour space matters only where the media resolves to Auto: an empty name gives 280 for
    // CMYK but 320 for RGB. A name that is known, such as Plain for RGB, overrides the model's own
    // choice.
    const struct {
        cups_cspace_t cs;
        const char *media;
        int limit;
    } cases[] = {{CUPS_CSPACE_CMYK, "", 280},        {CUPS_CSPACE_RGB, "", 320},
                 {CUPS_CSPACE_RGB, "Plain", 280},    {CUPS_CSPACE_CMYK, "Photo", 320},
                 {CUPS_CSPACE_CMY, "Envelope", 240}, {CUPS_CSPACE_CMYK, "Glossy-X", 280},
                 {CUPS_CSPACE_RGB, "Auto", 320}};
    for (const auto &c : cases) {
        cups_page_header2_t h = header(c.cs, 2400, 100);
        // snprintf cuts the name to the header's fixed-size field and terminates it.
        std::snprintf(h.MediaType, sizeof h.MediaType, "%s", c.media);
        ASSERT_EQ(refusal(h), "") << c.media;
        const fccups::PagePlan plan = fccups::planPage(h);
        EXPECT_EQ(fchost::inkLimitOf(plan.job), c.limit) << c.media << " " << int(c.cs);
    }
    cups_option_t *options = nullptr;
    // cupsAddOption returns the new option count and may move the array, so both n and options
    // have to be carried on to the next call.
    int n = cupsAddOption("MediaType", "Photo", 0, &options);
    EXPECT_EQ(fccups::colourFromOptions(n, options, "/nonexistent").media, fchost::Media::Photo);
    // Adding an option under a name already in the array replaces its value, so Photo is gone
    // here. The unknown name must fall back to Auto and not keep the earlier media.
    n = cupsAddOption("MediaType", "transparency", n, &options);
    EXPECT_EQ(fccups::colourFromOptions(n, options, "/nonexistent").media, fchost::Media::Auto);
    cupsFreeOptions(n, options);
}

// The one media table: every size known to libcups by both of its names,
// the same size either way; the margins in both units.
TEST(MediaTable, SizesAreKnownByBothNames)
{
    std::set<std::string> names;
    for (const fchost::MediaSize &m : fchost::mediaSizes()) {
        // insert reports false in second when the name is already in the set, which catches a size
        // listed twice.
        EXPECT_TRUE(names.insert(m.pwgName).second) << m.pwgName;
        const pwg_media_t *pwg = pwgMediaForPWG(m.pwgName);
        const pwg_media_t *ppd = pwgMediaForPPD(m.ppdName);
        // Both lookups return null for a name libcups does not know, so the pointers are asserted
        // before their fields are read.
        ASSERT_TRUE(pwg) << m.pwgName;
        ASSERT_TRUE(ppd) << m.ppdName;
        EXPECT_STREQ(ppd->pwg, m.pwgName);
        // Sizes are in hundredths of a millimetre on both sides; a difference of 1 allows for
        // rounding.
        EXPECT_NEAR(pwg->width, m.width, 1) << m.pwgName;
        EXPECT_NEAR(pwg->length, m.length, 1) << m.pwgName;
    }
    EXPECT_STREQ(fchost::mediaSizes().front().ppdName, "Letter");
    const fchost::Margins mm = fchost::kMarginHundredthsMm;
    // These are the point margins converted by 2540 / 72: 18 points give 635, 12 give 423.3 and so
    // 423, and 36 give 1270. A change to one set of margins has to be made in the other as well.
    EXPECT_EQ(mm.left, 635);
    EXPECT_EQ(mm.right, 635);
    EXPECT_EQ(mm.top, 423);
    EXPECT_EQ(mm.bottom, 1270);
}

// The PPD built from fc.drv offers the table's sizes (the first the
// default) with its margins, and the host's media types.
TEST(MediaTable, ThePpdOffersTheTable)
{
    ppd_file_t *ppd = ppdOpenFile(FC_TEST_PPD);
    ASSERT_TRUE(ppd) << FC_TEST_PPD;
    const auto sizes = fchost::mediaSizes();
    // Equal counts are a precondition of the loop, which uses one index for both lists. The order
    // must agree too, because entry i of the PPD is compared with entry i of the table.
    ASSERT_EQ(size_t(ppd->num_sizes), sizes.size());
    const fchost::Margins pt = fchost::kMarginPoints;
    for (size_t i = 0; i < sizes.size(); ++i) {
        const ppd_size_t &size = ppd->sizes[i];
        EXPECT_STREQ(size.name, sizes[i].ppdName);
        // PPD sizes are in whole points.
        EXPECT_NEAR(size.width * 2540 / 72, sizes[i].width, 36) << size.name;
        // One point is about 35.3 hundredths of a millimetre, so a tolerance of 36 lets a size be
        // off by a single point of rounding.
        EXPECT_NEAR(size.length * 2540 / 72, sizes[i].length, 36) << size.name;
        EXPECT_FLOAT_EQ(size.left, float(pt.left)) << size.name;
        EXPECT_FLOAT_EQ(size.bottom, float(pt.bottom)) << size.name;
        // In a ppd_size_t, right and top are positions measured from the left and bottom edges,
        // not margin widths. On Letter, 612 - 594 gives the 18-point margin.
        EXPECT_FLOAT_EQ(size.width - size.right, float(pt.right)) << size.name;
        EXPECT_FLOAT_EQ(size.length - size.top, float(pt.top)) << size.name;
    }
    const ppd_option_t *pageSize = ppdFindOption(ppd, "PageSize");
    ASSERT_TRUE(pageSize);
    // The default is tied to the first table entry, so reordering the table changes what a new
    // queue prints on.
    EXPECT_STREQ(pageSize->defchoice, sizes[0].ppdName);
    const ppd_option_t *type = ppdFindOption(ppd, "MediaType");
    ASSERT_TRUE(type);
    const auto &types = fchost::mediaTypes();
    // The PPD puts Auto in front of the host's list, which has no entry for it. That accounts for
    // the extra choice and for the i + 1 in the loop below.
    ASSERT_EQ(size_t(type->num_choices), types.size() + 1);
    EXPECT_STREQ(type->choices[0].choice, "Auto");
    EXPECT_STREQ(type->defchoice, "Auto");
    for (size_t i = 0; i < types.size(); ++i)
        EXPECT_STREQ(type->choices[i + 1].choice, types[i].ppdChoice);
    ppdClose(ppd);
}

// ---------------------------------------------------------- row converter

bool bitAt(const uint8_t *plane, uint32_t x)
{
    // The leftmost pixel is the highest bit of its byte. For x = 10 this reads byte 1 and shifts
    // by 5.
    return (plane[x / 8] >> (7 - x % 8)) & 1;
}

// Plans a header that the test expects to be good. The check is an EXPECT because ASSERT macros
// return without a value and cannot be used here; after a refusal planPage throws and ends the
// test anyway.
fccups::PagePlan planFor(const cups_page_header2_t &h)
{
    EXPECT_EQ(refusal(h), "");
    return fccups::planPage(h);
}

TEST(LineConverter, OneBitChunkyPixelsSplitIntoPlanes)
{
    // Three colours share a nibble as 0CMY, four as CMYK.
    const fccups::PagePlan cmy = planFor(header(CUPS_CSPACE_CMY, 4, 1, 300, 1));
    fchost::LineConverter toCmy(cmy.format, cmy.job);
    // The first byte 0x51 is 0101 0001, so pixel 0 has the C and Y bits and pixel 1 only Y. The
    // second byte 0x60 is 0110 0000, C and M and then a blank pixel.
    const uint8_t cmyRow[2] = {0x51, 0x60}; // pixel 0: C+Y, 1: Y, 2: C+M, 3: none
    const uint8_t *s = toCmy.convert(cmyRow);
    // The converter's output holds the planes one after another, each stripBits / 8 bytes long.
    // Magenta therefore starts at pb and yellow at 2 * pb.
    const uint32_t pb = cmy.stripBits / 8;
    EXPECT_TRUE(bitAt(s, 0) && !bitAt(s + pb, 0) && bitAt(s + 2 * pb, 0));
    EXPECT_TRUE(!bitAt(s, 1) && !bitAt(s + pb, 1) && bitAt(s + 2 * pb, 1));
    EXPECT_TRUE(bitAt(s, 2) && bitAt(s + pb, 2) && !bitAt(s + 2 * pb, 2));
    EXPECT_FALSE(bitAt(s, 3) || bitAt(s + pb, 3) || bitAt(s + 2 * pb, 3));

    const fccups::PagePlan cmyk = planFor(header(CUPS_CSPACE_CMYK, 2, 1, 300, 1));
    fchost::LineConverter toCmyk(cmyk.format, cmyk.job);
    // 0x18 is 0001 1000. With four colours black is the lowest bit of the nibble, and it has to
    // land in the fourth plane, at 3 * kb.
    const uint8_t cmykRow[1] = {0x18}; // pixel 0: K, pixel 1: C
    s = toCmyk.convert(cmykRow);
    const uint32_t kb = cmyk.stripBits / 8;
    EXPECT_TRUE(bitAt(s + 3 * kb, 0) && !bitAt(s, 0));
    EXPECT_TRUE(bitAt(s, 1) && !bitAt(s + 3 * kb, 1));
}

TEST(LineConverter, OneBitBandsAndWhiteAreCopiedWithCleanPadding)
{
    cups_page_header2_t h = header(CUPS_CSPACE_CMYK, 10, 1, 300, 1);
    // In banded order a line holds one band per colour, so a pixel takes one bit within its band.
    // Ten pixels need 2 bytes a band and four bands make the 8 bytes set below.
    h.cupsColorOrder = CUPS_ORDER_BANDED;
    h.cupsBitsPerPixel = 1;
    h.cupsBytesPerLine = 4 * 2;
    const fccups::PagePlan banded = planFor(h);
    fchost::LineConverter conv(banded.format, banded.job);
    // In byte pairs the bands are cyan FF FF, magenta 80 00, yellow 00 00 and black 00 40.
    const uint8_t row[8] = {0xFF, 0xFF, 0x80, 0, 0, 0, 0x00, 0x40};
    const uint8_t *s = conv.convert(row);
    const uint32_t pb = banded.stripBits / 8;
    EXPECT_EQ(s[0], 0xFF);
    // Ten columns leave two valid bits in the second byte, so 0xFF is masked to 0xC0. Without the
    // mask the six padding bits would print as dots beyond the page.
    EXPECT_EQ(s[1], 0xC0) << "bits past the raster width must stay blank";
    EXPECT_EQ(s[pb], 0x80);
    // 0x40 in the second byte is column 9, the last one inside the width, so the mask must not
    // take it.
    EXPECT_EQ(s[3 * pb + 1], 0x40);

    const fccups::PagePlan white = planFor(header(CUPS_CSPACE_W, 12, 1, 300, 1));
    fchost::LineConverter inv(white.format, white.job);
    const uint8_t wrow[2] = {0xF0, 0xFF}; // first four pixels white
    s = inv.convert(wrow);
    // In the white space a set bit is paper, so the row is inverted: 0xF0 becomes 0x0F, ink in
    // columns 4 to 7.
    EXPECT_EQ(s[0], 0x0F);
    EXPECT_EQ(s[1], 0x00);
}

TEST(LineConverter, ContoneSolidsAndBlanksAtBothResolutions)
{
    for (unsigned xres : {300u, 600u}) {
        SCOPED_TRACE(xres);
        const fccups::PagePlan plan = planFor(header(CUPS_CSPACE_K, 33, 1, xres));
        fchost::LineConverter conv(plan.format, plan.job);
        // 33 is odd on purpose. At 600 dpi it becomes 17 formatter pixels, or 34 printer columns,
        // and the 34th has no raster pixel behind it and must stay blank.
        std::vector<uint8_t> row(33, 255);
        const uint8_t *s = conv.convert(row.data());
        // At 600x300 each raster pixel is one printer column: 33 bits, not 66.
        for (uint32_t x = 0; x < plan.stripBits; ++x)
            ASSERT_EQ(bitAt(s, x), x < 33) << x;
        // The blank row goes through the same converter right after a solid one, so ink left over
        // from the line before would show here.
        std::fill(row.begin(), row.end(), 0);
        s = conv.convert(row.data());
        for (size_t b = 0; b < conv.stripBytes(); ++b)
            ASSERT_EQ(s[b], 0);
    }
    // White space: 255 is paper.
    const fccups::PagePlan white = planFor(header(CUPS_CSPACE_W, 16, 1));
    fchost::LineConverter conv(white.format, white.job);
    std::vector<uint8_t> row(16, 255);
    const uint8_t *s = conv.convert(row.data());
    EXPECT_EQ(s[0] | s[1], 0);
}

TEST(LineConverter, PhotoRowsFillSixPlanes)
{
    const fccups::PagePlan plan = planFor(header(CUPS_CSPACE_RGB, 64, 1));
    fchost::LineConverter conv(plan.format, plan.job);
    std::vector<uint8_t> row(64 * 3, 0); // black
    const uint8_t *s = conv.convert(row.data());
    const uint32_t pb = plan.stripBits / 8;
    // Black is the three dark inks in full with a little light ink under
    // them, held to the ink limit of photo paper (the photo model's media).
    for (int p = 0; p < 6; ++p) {
        // Counts the dots of one plane over the whole padded row. The 64 expected in a dark plane
        // equal the raster width, so full ink reaches every column and the padding gets none.
        int dots = 0;
        for (uint32_t i = 0; i < pb; ++i)
            dots += __builtin_popcount(s[p * pb + i]);
        if (p < 3) {
            EXPECT_EQ(dots, 64) << "dark plane " << p;
        } else {
            EXPECT_GT(dots, 0) << "light plane " << p;
            EXPECT_LT(dots, 64 / 4) << "light plane " << p;
        }
    }
}

// Lines that repeat the line before them (an image scaled up), and lines
// that differ from it in their last pixel only, come out as lines separated
// afresh: the same strips as separating and halftoning every line, in RGB
// and in device CMYK.
TEST(LineConverter, RepeatedLinesMatchLinesSeparatedAfresh)
{
    // RGB lines carry 3 channels and go through the colour separation, CMYK lines carry 4 that are
    // already inks. The converter has a path for each, so both are run.
    for (cups_cspace_t cs : {CUPS_CSPACE_RGB, CUPS_CSPACE_CMYK}) {
        const fccups::PagePlan plan = planFor(header(cs, 200, 12));
        const int ch = plan.format.channels;
        fchost::LineConverter conv(plan.format, plan.job);
        // The reference side: a separator and a halftoner used directly on every line. They are
        // made anew for each colour space and see the same twelve lines in the same order as the
        // converter, so anything carried from row to row builds up alike on both sides.
        const fchost::Separator sep(plan.job);
        const auto halftoner =
            fchost::stripHalftoner(plan.job.planes, plan.stripBits, plan.job.halftone);
        std::vector<uint8_t> ink(size_t(plan.job.planes) * 200);
        std::vector<uint8_t *> rows;
        for (int p = 0; p < plan.job.planes; ++p)
            rows.push_back(ink.data() + size_t(p) * 200);
        std::vector<uint8_t> strip(halftoner->stripBytes());
        // A fixed seed gives the same lines on every run, so a failure can be repeated.
        std::mt19937 rng(9);
        std::vector<uint8_t> line(plan.format.bytesPerLine);
        for (int y = 0; y < 12; ++y) {
            if (y % 3 == 0) // a new line, the same again, then its last pixel changed
                for (auto &v : line)
                    v = uint8_t(rng());
            // Flipping one bit always changes the byte. It is the first channel of pixel 199, at
            // byte 597 for RGB and 796 for CMYK, so a comparison that stops early would wrongly
            // take the line for a repeat.
            if (y % 3 == 2)
                line[size_t(199) * ch] ^= 0x40;
            const uint8_t *s = conv.convert(line.data());
            if (cs == CUPS_CSPACE_RGB)
                sep.separateRow(line.data(), ch, 200, rows.data());
            else
                sep.separateInkRow(line.data(), ch, 200, rows.data());
            halftoner->halftoneRow(rows.data(), 200, strip.data());
            ASSERT_TRUE(std::equal(strip.begin(), strip.end(), s)) << int(cs) << " line " << y;
        }
    }
}

// ------------------------------------------------------------- ink state

TEST(InkStateFile, NamesStayInsideTheDirectory)
{
    EXPECT_EQ(fccups::stateFileName("office_2-a"), "fc-ink-office_2-a.state");
    // Names that would climb out of the directory, hide the file or break a line. Whatever
    // replaces their characters, the result must keep the fixed prefix and hold neither a slash
    // nor a double dot.
    for (const char *name : {"../../etc/passwd", "a/b", "..", "", ".hidden", "x\ny"}) {
        const std::string file = fccups::stateFileName(name);
        EXPECT_EQ(file.find('/'), std::string::npos) << name;
        EXPECT_EQ(file.find(".."), std::string::npos) << name;
        EXPECT_EQ(file.rfind("fc-ink-", 0), 0u) << name;
    }
    // Replaced characters do not make two queues share a file.
    EXPECT_NE(fccups::stateFileName("a/b"), fccups::stateFileName("a_b"));
    EXPECT_NE(fccups::stateFileName("a/b"), fccups::stateFileName("a.b"));
    // Long queue names are shortened, which keeps the file name well below the 255 bytes that
    // common file systems allow.
    EXPECT_LT(fccups::stateFileName(std::string(1000, 'q')).size(), 100u);
}

TEST(InkLedgerFile, UpdatesReplaceTheFileWholeAndReadBack)
{
    TempDir dir;
    const std::string path = dir.file("fc-ink-q.state");
    fchost::InkCounts counts;
    // A different count for every ink makes a swap of two inks visible when the file is read back.
    for (int i = 0; i < fchost::kInks; ++i)
        counts.used[i] = uint64_t(i) * 1000003u;
    std::string why;
    fchost::InkCounts now;
    for (int round = 1; round <= 2; ++round) { // a new file, then over an existing one
        ASSERT_TRUE(fchost::updateLedger(
            path, [&](fchost::InkCounts &c) { c.add(counts); }, now, why))
            << why;
        // updateLedger can succeed and still leave a remark in why, as it does over a damaged
        // file. Here both rounds have nothing to report.
        EXPECT_EQ(why, "");
    }
    fchost::InkCounts back;
    ASSERT_TRUE(fchost::loadLedger(path, back, why)) << why;
    EXPECT_EQ(back, now);
    for (int i = 0; i < fchost::kInks; ++i)
        EXPECT_EQ(back.used[i], 2 * counts.used[i]);
    std::vector<std::string> files;
    for (const auto &entry : std::filesystem::directory_iterator(dir.path))
        files.push_back(entry.path().filename().string());
    // A directory iterator gives no fixed order, so the names are sorted before they are compared.
    // The lock file stays behind after an update and is expected.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"fc-ink-q.state", "fc-ink-q.state.lock"}))
        << "no temporary file left behind";
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // The directory does not exist, so nothing can be saved there. The call has to return false
    // and give a reason.
    EXPECT_FALSE(fchost::updateLedger(
        dir.file("missing/fc-ink-q.state"), [](fchost::InkCounts &) {}, now, why));
    EXPECT_FALSE(why.empty());
}

TEST(InkLedgerFile, MissingOrDamagedFilesStartAfresh)
{
    TempDir dir;
    const std::string path = dir.file("state");
    fchost::InkCounts counts;
    // A nonzero count goes in to show that a failed load clears the counts and does not leave the
    // caller's old values.
    counts.used[0] = 5;
    std::string why;
    EXPECT_FALSE(fchost::loadLedger(path, counts, why));
    EXPECT_EQ(why, "") << "a missing file is not a problem to report";
    EXPECT_EQ(counts.used[0], 0u);

    const std::string good = "fc-ink-state 1\nblack 1\ncyan 2\nmagenta 3\nyellow 4\n"
                             "light-cyan 5\nlight-magenta 6\nlight-yellow 7\n";
    writeText(path, good);
    ASSERT_TRUE(fchost::loadLedger(path, counts, why));
    EXPECT_EQ(counts.used[fchost::LightYellow], 7u);
    // The text must round-trip byte for byte, so the order of the lines and the final newline are
    // part of the format.
    EXPECT_EQ(fchost::formatLedger(counts), good);

    // The first line with its newline is 15 characters and "black 1" with its newline 8 more. So
    // substr(15) keeps everything after the version line and substr(23) everything after the black
    // line. The binary case passes its length of 18, or the string would end at the first zero
    // byte.
    const std::vector<std::string> damaged = {
        "",
        "fc-ink-state 2\n" + good.substr(15),
        good.substr(0, good.size() - 1),                // cut inside the last line
        good.substr(0, good.find("yellow 4")),          // lines missing
        good + "black 1\n",                             // a line twice
        "fc-ink-state 1\nblack -1\n" + good.substr(23), // a sign
        "fc-ink-state 1\nblack 99999999999999999999999\n" + good.substr(23), // overflow
        "fc-ink-state 1\nblack 1 \n" + good.substr(23),                      // trailing blank
        std::string("fc-ink-state 1\n\0\0\0", 18),                           // binary junk
        good + std::string(5000, '\n'),                                      // too large
    };
    for (size_t i = 0; i < damaged.size(); ++i) {
        writeText(path, damaged[i]);
        // Set again for every case, because the load before it has already cleared the counts.
        counts.used[0] = 77;
        EXPECT_FALSE(fchost::loadLedger(path, counts, why)) << "case " << i;
        EXPECT_FALSE(why.empty()) << "case " << i;
        EXPECT_EQ(counts.used[0], 0u) << "case " << i;
    }
    // An update over a damaged file counts from zero and says so.
    fchost::InkCounts now;
    ASSERT_TRUE(fchost::updateLedger(
        path, [](fchost::InkCounts &c) { c.used[fchost::Cyan] += 9; }, now, why));
    EXPECT_NE(why.find("damaged"), std::string::npos) << why;
    EXPECT_EQ(now.used[fchost::Cyan], 9u);
    EXPECT_EQ(now.used[fchost::Black], 0u);

    // Not a regular file, or a link planted in its place.
    const std::string sub = dir.file("sub");
    ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
    EXPECT_FALSE(fchost::loadLedger(sub, counts, why));
    writeText(dir.file("target"), good);
    // The link points to a ledger that is valid in itself, so the load below fails because of the
    // link and not because of the contents.
    ASSERT_EQ(::symlink(dir.file("target").c_str(), dir.file("link").c_str()), 0);
    EXPECT_FALSE(fchost::loadLedger(dir.file("link"), counts, why));
    EXPECT_FALSE(why.empty());
    // An update replaces the link by a ledger of its own, never writing
    // through it.
    EXPECT_TRUE(fchost::updateLedger(
        dir.file("link"), [](fchost::InkCounts &) {}, now, why));
    EXPECT_EQ(readText(dir.file("target")), good) << "the link's target is untouched";
    struct stat st {};
    // lstat looks at the path itself. stat would follow a link that is still there and report its
    // regular target.
    ASSERT_EQ(::lstat(dir.file("link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST(InkLevels, EachCartridgeFollowsItsEmptiestInk)
{
    fchost::InkCounts counts;
    fchost::InkReport cmyk;
    cmyk.planes = 4;
    // A report's dots are indexed by plane, with black as plane 3 of CMYK, while the counts are
    // indexed by ink. add has to translate between the two.
    cmyk.dots[0] = 100; // cyan
    cmyk.dots[1] = 300; // magenta
    cmyk.dots[3] = 250; // black
    counts.add(cmyk);
    fchost::InkReport photo;
    photo.planes = 6;
    photo.dots[4] = 500; // light magenta
    counts.add(photo);
    EXPECT_EQ(counts.used[fchost::Black], 250u);
    EXPECT_EQ(counts.used[fchost::Magenta], 300u);
    EXPECT_EQ(counts.used[fchost::LightMagenta], 500u);
    using fchost::Cartridge;
    // Of 1000 dots the black ink has used 250, which leaves 75 percent. The colour cartridge
    // follows magenta with 300 used, the light one light magenta with 500. In the last check 250
    // of 200 would be negative and stops at 0.
    EXPECT_EQ(fchost::cartridgeLevel(counts, Cartridge::Black, 1000), 75);
    EXPECT_EQ(fchost::cartridgeLevel(counts, Cartridge::Colour, 1000), 70);
    EXPECT_EQ(fchost::cartridgeLevel(counts, Cartridge::Light, 1000), 50);
    EXPECT_EQ(fchost::cartridgeLevel(counts, Cartridge::Black, 200), 0)
        << "an empty estimate stays at 0";
    EXPECT_NE(fccups::markerAttributes(counts, 1000).find("ATTR: marker-levels=75,70,50\n"),
              std::string::npos);
}

TEST(InkCapacity, OptionThenPpdDefault)
{
    cups_option_t *options = nullptr;
    int n = cupsParseOptions("FCInkCapacity=100", 0, &options);
    // The option is given in millions of dots, so 100 means 100,000,000.
    EXPECT_EQ(fccups::capacityFromOptions(n, options, FC_TEST_PPD), 100'000'000u);
    cupsFreeOptions(n, options);
    // cupsFreeOptions releases the array but leaves this pointer as it was, so it is cleared
    // before a new list is started with a count of 0.
    options = nullptr;
    n = cupsParseOptions("FCInkCapacity=lots", 0, &options);
    // A value that is not a number is passed over, and the PPD's default of 400 million applies.
    EXPECT_EQ(fccups::capacityFromOptions(n, options, FC_TEST_PPD), 400'000'000u);
    cupsFreeOptions(n, options);
    TempDir dir;
    std::string ppd = readText(FC_TEST_PPD);
    const size_t at = ppd.find("*DefaultFCInkCapacity: 400");
    ASSERT_NE(at, std::string::npos);
    // 26 is the length of the text searched for, so the number is replaced within its line and the
    // rest of the PPD stays the same.
    ppd.replace(at, 26, "*DefaultFCInkCapacity: 200");
    writeText(dir.file("fc.ppd"), ppd);
    EXPECT_EQ(fccups::capacityFromOptions(0, nullptr, dir.file("fc.ppd").c_str()), 200'000'000u);
    EXPECT_EQ(fccups::capacityFromOptions(0, nullptr, nullptr), 0u) << "the capacity table holds";
}

} // namespace
