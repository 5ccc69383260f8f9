// The driver's choices for a CUPS raster page.
#include "fccups.h"

#include "fc_limits.h"

#include <cups/ppd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace fccups {
namespace {

// The cartridges and colour mode a CUPS colour model prints with: the photo
// model separates RGB into all six inks.
fchost::Cartridges cartridgesOf(fchost::RasterColours colours)
{
    switch (colours) {
    case fchost::RasterColours::Cmy: return fchost::Cartridges::ColourOnly;
    case fchost::RasterColours::Rgb: return fchost::Cartridges::TwoColour;
    default: return fchost::Cartridges::BlackAndColour;
    }
}

fchost::ColourMode modeOf(fchost::RasterColours colours)
{
    // Only CMYK asks for colour mode. Gray uses the same cartridges, so the mode is what separates
    // its single plane from CMYK's four; CMY and RGB differ from both through their cartridges.
    return colours == fchost::RasterColours::Cmyk ? fchost::ColourMode::Colour
                                                  : fchost::ColourMode::Monochrome;
}

fchost::PrintQuality qualityOfHeader(unsigned printQuality)
{
    switch (printQuality) {
    case kQualityDraft: return fchost::PrintQuality::Draft;
    case kQualityHigh: return fchost::PrintQuality::High;
    default: return fchost::PrintQuality::Normal; // normal, and rasters that do not say
    }
}

// The format of the page's lines, with the driver's advice for a colour
// model it cannot print.
fchost::RasterFormat formatOf(const cups_page_header2_t &h)
{
    fchost::RasterFormat format;
    const std::string problem = fchost::rasterFormatOf(h, format);
    // The host library's messages are recognised by how they begin, since rfind with position 0
    // matches a prefix only. If its wording changes, these two cases fall through to the plain
    // rethrow below and the user loses the advice, but the page is still refused.
    if (problem.rfind("RGB raster", 0) == 0)
        throw fchost::Error("the photo colour model needs 8 bits per colour");
    if (problem.rfind("unsupported colour space", 0) == 0)
        throw fchost::Error(problem + "; choose Gray, CMY, CMYK or Photo");
    if (!problem.empty())
        throw fchost::Error(problem);
    return format;
}

fchost::PageRequest requestOf(const cups_page_header2_t &h, fchost::RasterColours colours)
{
    fchost::PageRequest page;
    page.xdpi = h.HWResolution[0];
    page.ydpi = h.HWResolution[1];
    page.quality = qualityOfHeader(h.cupsInteger[1]);
    page.planes = fchost::planesFor(cartridgesOf(colours), modeOf(colours), true);
    // An unknown or empty media name is not an error; it prints as Auto.
    page.media = fchost::parseMedia(h.MediaType).value_or(fchost::Media::Auto);
    page.width = h.cupsWidth;
    page.height = h.cupsHeight;
    page.placement = fchost::Placement::ImagingBox;
    // The box counts only when it has a positive width and height and its top lies within the
    // page. The coordinates are unsigned, so these comparisons come before any use of their
    // differences.
    page.haveBox = h.ImagingBoundingBox[2] > h.ImagingBoundingBox[0] &&
                   h.ImagingBoundingBox[3] > h.ImagingBoundingBox[1] &&
                   h.ImagingBoundingBox[3] <= h.PageSize[1];
    page.boxLeft = h.ImagingBoundingBox[0];
    // The box is measured from the bottom edge, the planner wants the distance from the top: a
    // page 842 points long with a box top at 830 gives 12. The conversion to double keeps a box
    // above the page from wrapping round to a huge number.
    page.boxTop = double(h.PageSize[1]) - h.ImagingBoundingBox[3];
    return page;
}

} // namespace

PagePlan planPage(const cups_page_header2_t &h)
{
    // The format comes first because its colours decide the planes requested from the host's
    // planner. Both steps may throw, so a returned plan is always complete. firstPixel and
    // firstRow stay 0 here: the raster starts at the first dot to print, and planDirectPage sets
    // them afterwards for full pages.
    PagePlan plan;
    plan.format = formatOf(h);
    const fchost::PagePlan page = fchost::planPage(requestOf(h, plan.format.colours));
    plan.job = page.job;
    plan.rows = page.rows;
    // This is the height of the raster as it arrives, while rows is what the planner decided to
    // print; the two may differ.
    plan.rasterRows = h.cupsHeight;
    // The width is padded before it is multiplied, so a strip row covers whole groups of 16
    // columns: 1001 columns count as 1008, times the bits each dot takes at this quality.
    plan.stripBits =
        fchost::paddedWidth(plan.job.width) * uint32_t(fchost::dataDepth(plan.job.quality));
    return plan;
}

namespace {

// Print quality (as cupsInteger1) from a cupsPrintQuality choice or an IPP
// print-quality value; 0 for neither.
unsigned qualityOf(const char *value)
{
    if (!value)
        return 0;
    // The comparison is exact, including case: "draft" gives 0, which callers take as no choice
    // and keep what they had.
    const std::string v = value;
    if (v == "Draft" || v == "3")
        return kQualityDraft;
    if (v == "Normal" || v == "4")
        return kQualityNormal;
    if (v == "High" || v == "5")
        return kQualityHigh;
    return 0;
}

// The PPD's colour models: the colour space its rasteriser makes for each
// and the channels of a pixel.
struct ColourModel {
    const char *name;
    unsigned space;
    int channels;
};
// planDirectPage takes entry 2, CMYK, as its fallback by index, so a new model belongs at the end
// or that index must change with the table.
constexpr ColourModel kColourModels[] = {
    {"Gray", CUPS_CSPACE_K, 1},
    {"CMY", CUPS_CSPACE_CMY, 3},
    {"CMYK", CUPS_CSPACE_CMYK, 4},
    {"Photo", CUPS_CSPACE_RGB, 3},
};

const ColourModel *modelNamed(const std::string &name)
{
    // The result points into the constant table, so it stays valid for the whole run; a null
    // result means the name is unknown.
    for (const ColourModel &m : kColourModels)
        if (name == m.name)
            return &m;
    return nullptr;
}

bool knownModel(const std::string &model)
{
    return modelNamed(model) != nullptr;
}

void choicesFromOptions(int numOptions, cups_option_t *options, DirectChoices &c)
{
    const char *model = cupsGetOption("ColorModel", numOptions, options);
    const char *mode = cupsGetOption("print-color-mode", numOptions, options);
    // A known ColorModel wins over print-color-mode. An unknown one is treated as absent, so
    // print-color-mode=monochrome can still select Gray; otherwise the model already in c stays.
    if (model && knownModel(model))
        c.colourModel = model;
    else if (mode && std::string(mode) == "monochrome")
        c.colourModel = "Gray";
    // cupsPrintQuality has precedence, and print-quality is consulted only when the first is
    // missing or unrecognised. With "Best" and print-quality 5, the result is high.
    unsigned quality = qualityOf(cupsGetOption("cupsPrintQuality", numOptions, options));
    if (!quality)
        quality = qualityOf(cupsGetOption("print-quality", numOptions, options));
    if (quality)
        c.quality = quality;
}

void choicesFromPpd(ppd_file_t *ppd, int numOptions, cups_option_t *options, DirectChoices &c)
{
    // Defaults are marked first so that the job's options override them; the other order would
    // reset the user's choices to the defaults.
    ppdMarkDefaults(ppd);
    cupsMarkOptions(ppd, numOptions, options);
    // The choice is copied into a string of c, which matters because the caller closes the PPD
    // straight afterwards.
    if (const ppd_choice_t *model = ppdFindMarkedChoice(ppd, "ColorModel"))
        if (knownModel(model->choice))
            c.colourModel = model->choice;
    if (const ppd_choice_t *quality = ppdFindMarkedChoice(ppd, "cupsPrintQuality"))
        if (const unsigned q = qualityOf(quality->choice))
            c.quality = q;
    // PPD sizes give right and top as positions from the left and bottom edges, not as margin
    // widths. The area keeps that meaning.
    for (int i = 0; i < ppd->num_sizes; ++i) {
        const ppd_size_t &size = ppd->sizes[i];
        c.sizes.push_back({size.width, size.length, size.left, size.bottom, size.right, size.top});
    }
    // A margin of zero or less counts as not given and leaves the driver's own margin in place.
    for (int i = 0; i < 4; ++i)
        if (ppd->custom_margins[i] > 0)
            c.margins[i] = ppd->custom_margins[i];
}

// The imageable area of a page of width x length points.
DirectChoices::Area areaFor(const DirectChoices &c, float width, float length)
{
    // The page header holds whole points while a PPD may hold fractions, so 595 x 842 has to match
    // 595.28 x 841.89. The first size within one point both ways wins.
    for (const DirectChoices::Area &a : c.sizes)
        if (std::fabs(a.width - width) <= 1 && std::fabs(a.length - length) <= 1)
            return a;
    // For other sizes the right and top margins become positions: a page 612 points wide with a
    // right margin of 18 ends at 594.
    return {width, length, c.margins[0], c.margins[1], width - c.margins[2], length - c.margins[3]};
}

uint32_t dotsAt(double points, unsigned dpi, uint32_t limit)
{
    // Points become dots at 72 to the inch: 18 points at 300 dpi are 75 dots. The clamping to 0
    // and limit happens while the value is still a double, because converting a negative or too
    // large double to uint32_t is undefined.
    const double dots = std::round(points * dpi / 72.0);
    return dots <= 0 ? 0 : dots >= limit ? limit : uint32_t(dots);
}

} // namespace

DirectChoices directChoices(int numOptions, cups_option_t *options, const char *ppdPath)
{
    DirectChoices c;
    // A missing, empty or unreadable PPD falls back to the options alone, without an error.
    ppd_file_t *ppd = ppdPath && *ppdPath ? ppdOpenFile(ppdPath) : nullptr;
    if (ppd) {
        choicesFromPpd(ppd, numOptions, options, c);
        ppdClose(ppd);
    } else {
        choicesFromOptions(numOptions, options, c);
    }
    return c;
}

bool isDirectRaster(const cups_page_header2_t &h)
{
    // The comparison is bounded by the field's size, so a field without a terminating NUL is not
    // read past its end.
    return std::strncmp(h.MediaClass, "PwgRaster", sizeof h.MediaClass) == 0;
}

PagePlan planDirectPage(const cups_page_header2_t &h, const DirectChoices &choices)
{
    // This format describes the client's lines as they arrive. It is kept apart from the one
    // planPage derives from the altered header and replaces it at the end.
    fchost::RasterFormat format;
    const std::string problem = fchost::rasterFormatOf(h, format);
    if (!problem.empty())
        throw fchost::Error(problem);
    // A zero page size or resolution would make every edge below come out as 0, and the user would
    // be told about margins instead of the real cause.
    if (h.HWResolution[0] == 0 || h.HWResolution[1] == 0 || h.PageSize[0] == 0 ||
        h.PageSize[1] == 0)
        throw fchost::Error("the raster page names no resolution or page size");
    // The imageable area in raster pixels: columns [left, right), rows
    // [top, bottom) counted from the top edge.
    const DirectChoices::Area area = areaFor(choices, float(h.PageSize[0]), float(h.PageSize[1]));
    const uint32_t left = dotsAt(area.left, h.HWResolution[0], h.cupsWidth);
    const uint32_t right = dotsAt(area.right, h.HWResolution[0], h.cupsWidth);
    // Rows count downwards but areas are measured from the bottom, so the top edge is subtracted
    // from the page length: 842 - 830 = 12 points, row 50 at 300 dpi.
    const uint32_t top = dotsAt(h.PageSize[1] - area.top, h.HWResolution[1], h.cupsHeight);
    const uint32_t bottom = dotsAt(h.PageSize[1] - area.bottom, h.HWResolution[1], h.cupsHeight);
    if (right <= left || bottom <= top)
        throw fchost::Error("the page is smaller than its margins");

    // The header the PPD's rasteriser would have written for that area.
    cups_page_header2_t cut = h;
    // A model the PPD does not name prints as the default, CMYK.
    const ColourModel *named = modelNamed(choices.colourModel);
    const ColourModel &model = named ? *named : kColourModels[2];
    const unsigned space = model.space;
    // The header field has an enum type and the table holds an unsigned, so the value is copied as
    // bytes rather than cast; the colour order below is handled likewise.
    std::memcpy(&cut.cupsColorSpace, &space, sizeof space);
    const unsigned chunky = CUPS_ORDER_CHUNKED;
    std::memcpy(&cut.cupsColorOrder, &chunky, sizeof chunky);
    const int channels = model.channels;
    // Depth, pixel size, width and line length must agree with each other: CMYK makes 32 bits a
    // pixel and 4 bytes a pixel in each line.
    cut.cupsBitsPerColor = 8;
    cut.cupsBitsPerPixel = unsigned(8 * channels);
    cut.cupsWidth = right - left;
    cut.cupsBytesPerLine = cut.cupsWidth * unsigned(channels);
    cut.cupsHeight = bottom - top;
    cut.ImagingBoundingBox[0] = unsigned(std::lround(area.left));
    cut.ImagingBoundingBox[1] = unsigned(std::lround(area.bottom));
    cut.ImagingBoundingBox[2] = unsigned(std::lround(area.right));
    cut.ImagingBoundingBox[3] = unsigned(std::lround(area.top));
    cut.cupsInteger[1] = choices.quality;
    PagePlan plan = planPage(cut);
    // The lines are read as they are, the pixels past the area's right edge
    // left out.
    format.width = right;
    // The job is planned for the queue's colour model, but the lines read still have the client's
    // layout, so the cut header's format must not survive.
    plan.format = format;
    plan.firstPixel = left;
    plan.firstRow = top;
    // The full height replaces the cut one, since the rows above and below the area are still in
    // the stream.
    plan.rasterRows = h.cupsHeight;
    return plan;
}

} // namespace fccups
