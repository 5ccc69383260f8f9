// page_plan.cpp - the page decisions every front end shares.
#include "page_plan.h"

#include "fc_limits.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace fchost {
namespace {

// Turns a page described by resolution, size and placement into job settings and the window of the
// raster to print. planPage first settles the quality level, because the data depth that follows
// from it scales widths and limits. One of two placement functions then fills in the window and
// origin, and validate checks the finished settings. Pages that cannot be printed end in an Error
// whose text is meant for the user.
constexpr MediaSize kSizes[] = {
#define FC_MEDIA_MARGINS(left, bottom, right, top)
#define FC_MEDIA_SIZE(pwg, ppd, width, length) {pwg, ppd, width, length},
#define FC_MEDIA_TYPE(media, key, ppd, ipp, description, label, inkLimit)
#include "media.def"
#undef FC_MEDIA_TYPE
#undef FC_MEDIA_SIZE
#undef FC_MEDIA_MARGINS
};

// In the order of the Cartridges enum, because parseCartridges turns the index straight into the
// enum value and cartridgesKeyword does the reverse.
constexpr std::array<const char *, 3> kCartridgeKeywords = {"black-and-color", "color-only",
                                                            "two-color"};

std::string num(uint64_t v)
{
    return std::to_string(v);
}

std::string resolutionText(unsigned xdpi, unsigned ydpi)
{
    return num(xdpi) + "x" + num(ydpi) + " dpi";
}

uint64_t pointsToDots(double points, unsigned dpi)
{
    // A point is 1/72 inch, so 18 points are 75 dots at 300 dpi and 150 at 600. This rounds to the
    // nearest dot, where dotsFor rounds up.
    return uint64_t(std::llround(points * dpi / 72.0));
}

// The raster rows a page may have: the paper advance's reach from the top
// offset, plus the rows cut off it.
void checkRows(const PageRequest &page, uint64_t top, const PagePlan &plan)
{
    // top is limited before it is narrowed to 32 bits, so a huge offset cannot wrap into a small
    // one.
    const uint32_t tallest = FCMaxPageRows(uint32_t(std::min<uint64_t>(top, FC_MAX_ADVANCE_ROWS)));
    // The rows cut off are added back so that the message speaks of the user's whole page: 3300
    // rows of which 3200 are printed, with a limit of 3000, gives "at most 3100".
    if (plan.rows > tallest)
        throw Error("the page is " + num(page.height) + " rows tall; the printer takes at most " +
                    num(uint64_t(tallest) + page.height - plan.rows) + " rows at " +
                    num(page.ydpi) + " dpi");
}

// The raster is the imageable area: printed whole from the box's corner.
// Printer columns count from the paper's left edge and the formatter adds
// its page-start margin, so leftOffset is what remains of the box's left
// edge; rows count from the paper's top edge as it is loaded.
void placeImagingBox(const PageRequest &page, PagePlan &plan)
{
    const int depth = dataDepth(plan.job.quality);
    // depth raster columns make one job pixel, rounded up so that the last column is kept: 5101
    // columns at depth 2 give 2551.
    const uint64_t width = (uint64_t(page.width) + depth - 1) / depth;
    const uint32_t widest = FCMaxPixelWidth(uint8_t(plan.job.planes), uint8_t(plan.job.quality));
    // The cap leaves room for the 15 that paddedWidth adds, which would otherwise wrap a huge
    // width to a small one and pass the test.
    if (paddedWidth(uint32_t(std::min<uint64_t>(width, UINT32_MAX - 16))) > widest)
        throw Error("the page is " + num(page.width) + " pixels wide; at " +
                    resolutionText(page.xdpi, page.ydpi) + " the printer takes at most " +
                    num(uint64_t(widest) * depth) + " in this colour model");
    uint64_t left = 0, top = 0;
    if (page.haveBox) {
        const uint64_t margin = FCPageStartMargin(uint8_t(plan.job.quality), 0);
        const uint64_t columns = pointsToDots(page.boxLeft, page.xdpi);
        // A box edge inside the formatter's own margin gives 0, as the unsigned difference would
        // wrap. With a margin of 50, 75 columns leave 25 and 40 leave 0.
        left = columns > margin ? columns - margin : 0;
        top = pointsToDots(page.boxTop, page.ydpi);
    }
    // Must come before the cast to 16 bits below, which would silently drop the upper bits.
    if (left > 0xFFFF)
        throw Error("the left margin of " + num(uint64_t(page.boxLeft)) + " points is too wide");
    plan.columns = page.width;
    plan.rows = page.height;
    checkRows(page, top, plan);
    plan.job.left = uint16_t(left);
    plan.job.top = uint16_t(top);
    plan.job.width = uint32_t(width);
}

// The raster is the whole sheet: the window inside the margins, in whole
// 16-pixel groups and no wider than the printer takes, printed from the
// formatter's origin.
void placeFullSheet(const PageRequest &page, PagePlan &plan)
{
    const uint32_t depth = uint32_t(dataDepth(plan.job.quality));
    const uint32_t left = dotsFor(kMarginHundredthsMm.left, page.xdpi);
    const uint32_t right = dotsFor(kMarginHundredthsMm.right, page.xdpi);
    const uint32_t top = dotsFor(kMarginHundredthsMm.top, page.ydpi);
    const uint32_t bottom = dotsFor(kMarginHundredthsMm.bottom, page.ydpi);
    // Added in 64 bits so the sum cannot wrap. Passing this test is what keeps the subtractions
    // for columns and rows below from going under zero.
    if (uint64_t(page.width) <= uint64_t(left) + right ||
        uint64_t(page.height) <= uint64_t(top) + bottom)
        throw Error("the page is smaller than its margins");
    const uint32_t widest =
        uint32_t(FCMaxPixelWidth(uint8_t(plan.job.planes), uint8_t(plan.job.quality))) * depth;
    // A group is 16 job pixels, or 16 * depth raster columns. At depth 2, 4830 columns between the
    // margins become 150 groups of 32, which is 4800; the remainder is cut off at the right.
    const uint32_t columns =
        std::min((page.width - left - right) / (16 * depth) * (16 * depth), widest);
    if (columns == 0)
        throw Error("the page is narrower than one 16-pixel group");
    plan.firstColumn = left;
    plan.columns = columns;
    plan.firstRow = top;
    plan.rows = page.height - top - bottom;
    // The top offset is 0 here because the top margin is skipped in the raster through firstRow,
    // not added to the job.
    checkRows(page, 0, plan);
    // Exact, since both the group size and widest are multiples of depth.
    plan.job.width = columns / depth;
}

} // namespace

std::span<const MediaSize> mediaSizes()
{
    return kSizes;
}

uint32_t dotsFor(int hundredthsMm, unsigned dpi)
{
    const uint64_t scaled = uint64_t(hundredthsMm) * uint64_t(dpi);
    // Adding 2539 before dividing by 2540, the hundredths of a millimetre in an inch, rounds up:
    // at 300 dpi 635 gives exactly 75 dots and 636 gives 76. A margin thus never comes out
    // narrower than asked.
    return uint32_t((scaled + 2539) / 2540);
}

std::span<const char *const> cartridgeKeywords()
{
    return kCartridgeKeywords;
}

std::optional<Cartridges> parseCartridges(const std::string &keyword)
{
    for (size_t i = 0; i < kCartridgeKeywords.size(); ++i)
        if (keyword == kCartridgeKeywords[i])
            return Cartridges(i);
    return std::nullopt;
}

const char *cartridgesKeyword(Cartridges c)
{
    const size_t i = size_t(c);
    return i < kCartridgeKeywords.size() ? kCartridgeKeywords[i] : kCartridgeKeywords[0];
}

int planesFor(Cartridges c, ColourMode mode, bool rasterIsColour)
{
    // The cartridges are looked at before the mode, so a monochrome page without a black cartridge
    // still gets 3 or 6 planes.
    switch (c) {
    case Cartridges::ColourOnly: return 3;
    case Cartridges::TwoColour: return 6;
    case Cartridges::BlackAndColour: break;
    }
    switch (mode) {
    case ColourMode::Monochrome: return 1;
    case ColourMode::ProcessMonochrome: return 3;
    case ColourMode::Colour: return 4;
    case ColourMode::Auto: break;
    }
    return rasterIsColour ? 4 : 1;
}

std::optional<QualitySettings> qualityFor(PrintQuality q, unsigned xdpi, unsigned ydpi)
{
    // The pass class depends on the print quality alone, while the level also depends on the
    // resolution: a draft is level 0 at 300x300 but level 4 at 600x300.
    const int passClass = q == PrintQuality::Draft ? 0 : q == PrintQuality::High ? 2 : 1;
    if (xdpi == 600 && ydpi == 300)
        return QualitySettings{4, passClass};
    if (xdpi == 300 && ydpi == 300)
        return QualitySettings{q == PrintQuality::Draft ? 0 : 2, passClass};
    return std::nullopt;
}

Halftone halftoneFor(PrintQuality q)
{
    return q == PrintQuality::Draft ? Halftone::Ordered : Halftone::ErrorDiffusion;
}

PagePlan planPage(const PageRequest &page)
{
    const auto quality = qualityFor(page.quality, page.xdpi, page.ydpi);
    if (!quality)
        throw Error("unsupported resolution " + resolutionText(page.xdpi, page.ydpi) +
                    "; the printer takes 300x300 or 600x300 dpi");
    if (page.width == 0 || page.height == 0)
        throw Error("the page is empty (" + num(page.width) + "x" + num(page.height) + " pixels)");
    // validate tests this again at the end, but the placement functions already use the plane
    // count to look up the widest page.
    if (page.planes != 1 && page.planes != 3 && page.planes != 4 && page.planes != 6)
        throw Error("planes must be 1, 3, 4 or 6, not " + std::to_string(page.planes));
    PagePlan plan;
    plan.job.planes = page.planes;
    plan.job.quality = quality->level;
    plan.job.passClass = quality->passClass;
    plan.job.feed = false;
    plan.job.halftone = halftoneFor(page.quality);
    plan.job.media = page.media;
    if (page.placement == Placement::FullSheet)
        placeFullSheet(page, plan);
    else
        placeImagingBox(page, plan);
    // Runs last because the limit on the left offset depends on the width, and both are known only
    // after placement.
    validate(plan.job);
    return plan;
}

} // namespace fchost
