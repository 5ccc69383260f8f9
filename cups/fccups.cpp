// The driver's choices for a CUPS raster page.
#include "fccups.h"

#include "fc_limits.h"

#include <cups/ppd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace fccups {
namespace {

// Planes of a colour model: the photo model separates RGB into all six inks.
int planesOf(fchost::RasterColours colours)
{
    switch (colours) {
    case fchost::RasterColours::White:
    case fchost::RasterColours::Black: return 1;
    case fchost::RasterColours::Cmy: return 3;
    case fchost::RasterColours::Cmyk: return 4;
    case fchost::RasterColours::Rgb: return 6;
    }
    return 1;
}

int passClassFor(unsigned printQuality)
{
    switch (printQuality) {
    case kQualityDraft: return 0;
    case kQualityHigh: return 2;
    default: return 1; // normal, and rasters that do not say
    }
}

uint64_t pointsToDots(double points, unsigned dpi)
{
    return uint64_t(std::llround(points * dpi / 72.0));
}

std::string num(uint64_t v)
{
    return std::to_string(v);
}

} // namespace

std::string planPage(const cups_page_header2_t &h, PagePlan &plan)
{
    plan = PagePlan{};
    fchost::RasterFormat format;
    const std::string problem = fchost::rasterFormatOf(h, format);
    if (!problem.empty()) {
        if (problem.rfind("RGB raster", 0) == 0)
            return "the photo colour model needs 8 bits per colour";
        if (problem.rfind("unsupported colour space", 0) == 0)
            return problem + "; choose Gray, CMY, CMYK or Photo";
        return problem;
    }
    const int planes = planesOf(format.colours);

    int quality = 0;
    if (h.HWResolution[0] == 300 && h.HWResolution[1] == 300)
        quality = 2;
    else if (h.HWResolution[0] == 600 && h.HWResolution[1] == 300)
        quality = 4;
    else
        return "unsupported resolution " + num(h.HWResolution[0]) + "x" + num(h.HWResolution[1]) +
               " dpi; choose 300dpi or 600x300dpi";
    const int depth = fchost::dataDepth(quality);

    if (h.cupsWidth == 0 || h.cupsHeight == 0)
        return "the page is empty (" + num(h.cupsWidth) + "x" + num(h.cupsHeight) + " pixels)";

    // The formatter's pixels: one per raster pixel at 300 dpi, one per two
    // raster pixels at 600x300 (each formatter pixel is two printer columns).
    const uint64_t width = (uint64_t(h.cupsWidth) + depth - 1) / depth;
    const uint32_t widest = FCMaxPixelWidth(uint8_t(planes), uint8_t(quality));
    if (fchost::paddedWidth(uint32_t(std::min<uint64_t>(width, UINT32_MAX - 16))) > widest)
        return "the page is " + num(h.cupsWidth) + " pixels wide; at " + num(h.HWResolution[0]) +
               "x" + num(h.HWResolution[1]) + " dpi the printer takes at most " +
               num(uint64_t(widest) * depth) + " in this colour model";

    // Origin: the raster starts at the imageable area's top left corner.
    // Printer columns count from the paper's left edge and the formatter
    // adds its page-start margin, so leftOffset is what remains of the left
    // margin; rows count from the paper's top edge as it is loaded.
    uint64_t left = 0, top = 0;
    const bool haveBox = h.ImagingBoundingBox[2] > h.ImagingBoundingBox[0] &&
                         h.ImagingBoundingBox[3] > h.ImagingBoundingBox[1] &&
                         h.ImagingBoundingBox[3] <= h.PageSize[1];
    if (haveBox) {
        const uint64_t margin = FCPageStartMargin(uint8_t(quality), 0);
        const uint64_t columns = pointsToDots(h.ImagingBoundingBox[0], h.HWResolution[0]);
        left = columns > margin ? columns - margin : 0;
        top = pointsToDots(h.PageSize[1] - h.ImagingBoundingBox[3], h.HWResolution[1]);
    }
    if (left > 0xFFFF)
        return "the left margin of " + num(h.ImagingBoundingBox[0]) + " points is too wide";
    const uint32_t tallest = FCMaxPageRows(uint32_t(std::min<uint64_t>(top, FC_MAX_ADVANCE_ROWS)));
    if (h.cupsHeight > tallest)
        return "the page is " + num(h.cupsHeight) + " rows tall; the printer takes at most " +
               num(tallest) + " rows at " + num(h.HWResolution[1]) + " dpi";

    plan.job.planes = planes;
    plan.job.quality = quality;
    plan.job.passClass = passClassFor(h.cupsInteger[1]);
    plan.job.top = uint16_t(top);
    plan.job.left = uint16_t(left);
    plan.job.feed = false;
    plan.job.width = uint32_t(width);
    plan.job.halftone = fchost::Halftone::ErrorDiffusion;
    plan.job.media = fchost::parseMedia(h.MediaType).value_or(fchost::Media::Auto);
    plan.format = format;
    plan.rows = h.cupsHeight;
    plan.rasterRows = h.cupsHeight;
    plan.stripBits = fchost::paddedWidth(plan.job.width) * uint32_t(depth);
    try {
        fchost::validate(plan.job);
    } catch (const fchost::Error &e) {
        return e.what();
    }
    return "";
}

namespace {

// Print quality (as cupsInteger1) from a cupsPrintQuality choice or an IPP
// print-quality value; 0 for neither.
unsigned qualityOf(const char *value)
{
    if (!value)
        return 0;
    const std::string v = value;
    if (v == "Draft" || v == "3")
        return kQualityDraft;
    if (v == "Normal" || v == "4")
        return kQualityNormal;
    if (v == "High" || v == "5")
        return kQualityHigh;
    return 0;
}

bool knownModel(const std::string &model)
{
    return model == "Gray" || model == "CMY" || model == "CMYK" || model == "Photo";
}

// The colour space the PPD's rasteriser makes for a colour model.
unsigned spaceOf(const std::string &model)
{
    if (model == "Gray")
        return CUPS_CSPACE_K;
    if (model == "CMY")
        return CUPS_CSPACE_CMY;
    if (model == "Photo")
        return CUPS_CSPACE_RGB;
    return CUPS_CSPACE_CMYK;
}

int channelsOfModel(const std::string &model)
{
    return model == "Gray" ? 1 : model == "CMYK" ? 4 : 3;
}

void choicesFromOptions(int numOptions, cups_option_t *options, DirectChoices &c)
{
    const char *model = cupsGetOption("ColorModel", numOptions, options);
    const char *mode = cupsGetOption("print-color-mode", numOptions, options);
    if (model && knownModel(model))
        c.colourModel = model;
    else if (mode && std::string(mode) == "monochrome")
        c.colourModel = "Gray";
    unsigned quality = qualityOf(cupsGetOption("cupsPrintQuality", numOptions, options));
    if (!quality)
        quality = qualityOf(cupsGetOption("print-quality", numOptions, options));
    if (quality)
        c.quality = quality;
}

void choicesFromPpd(ppd_file_t *ppd, int numOptions, cups_option_t *options, DirectChoices &c)
{
    ppdMarkDefaults(ppd);
    cupsMarkOptions(ppd, numOptions, options);
    if (const ppd_choice_t *model = ppdFindMarkedChoice(ppd, "ColorModel"))
        if (knownModel(model->choice))
            c.colourModel = model->choice;
    if (const ppd_choice_t *quality = ppdFindMarkedChoice(ppd, "cupsPrintQuality"))
        if (const unsigned q = qualityOf(quality->choice))
            c.quality = q;
    for (int i = 0; i < ppd->num_sizes; ++i) {
        const ppd_size_t &size = ppd->sizes[i];
        c.sizes.push_back({size.width, size.length, size.left, size.bottom, size.right, size.top});
    }
    for (int i = 0; i < 4; ++i)
        if (ppd->custom_margins[i] > 0)
            c.margins[i] = ppd->custom_margins[i];
}

// The imageable area of a page of width x length points.
DirectChoices::Area areaFor(const DirectChoices &c, float width, float length)
{
    for (const DirectChoices::Area &a : c.sizes)
        if (std::fabs(a.width - width) <= 1 && std::fabs(a.length - length) <= 1)
            return a;
    return {width, length, c.margins[0], c.margins[1], width - c.margins[2], length - c.margins[3]};
}

uint32_t dotsAt(double points, unsigned dpi, uint32_t limit)
{
    const double dots = std::round(points * dpi / 72.0);
    return dots <= 0 ? 0 : dots >= limit ? limit : uint32_t(dots);
}

} // namespace

DirectChoices directChoices(int numOptions, cups_option_t *options, const char *ppdPath)
{
    DirectChoices c;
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
    return std::strncmp(h.MediaClass, "PwgRaster", sizeof h.MediaClass) == 0;
}

std::string planDirectPage(const cups_page_header2_t &h, const DirectChoices &choices,
                           PagePlan &plan)
{
    plan = PagePlan{};
    fchost::RasterFormat format;
    const std::string problem = fchost::rasterFormatOf(h, format);
    if (!problem.empty())
        return problem;
    if (h.HWResolution[0] == 0 || h.HWResolution[1] == 0 || h.PageSize[0] == 0 ||
        h.PageSize[1] == 0)
        return "the raster page names no resolution or page size";
    // The imageable area in raster pixels: columns [left, right), rows
    // [top, bottom) counted from the top edge.
    const DirectChoices::Area area = areaFor(choices, float(h.PageSize[0]), float(h.PageSize[1]));
    const uint32_t left = dotsAt(area.left, h.HWResolution[0], h.cupsWidth);
    const uint32_t right = dotsAt(area.right, h.HWResolution[0], h.cupsWidth);
    const uint32_t top = dotsAt(h.PageSize[1] - area.top, h.HWResolution[1], h.cupsHeight);
    const uint32_t bottom = dotsAt(h.PageSize[1] - area.bottom, h.HWResolution[1], h.cupsHeight);
    if (right <= left || bottom <= top)
        return "the page is smaller than its margins";

    // The header the PPD's rasteriser would have written for that area.
    cups_page_header2_t cut = h;
    const unsigned space = spaceOf(choices.colourModel);
    std::memcpy(&cut.cupsColorSpace, &space, sizeof space);
    const unsigned chunky = CUPS_ORDER_CHUNKED;
    std::memcpy(&cut.cupsColorOrder, &chunky, sizeof chunky);
    const int channels = channelsOfModel(choices.colourModel);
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
    const std::string cutProblem = planPage(cut, plan);
    if (!cutProblem.empty())
        return cutProblem;
    // The lines are read as they are, the pixels past the area's right edge
    // left out.
    format.width = right;
    plan.format = format;
    plan.firstPixel = left;
    plan.firstRow = top;
    plan.rasterRows = h.cupsHeight;
    return "";
}

} // namespace fccups
