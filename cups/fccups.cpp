// The driver's choices for a CUPS raster page.
#include "fccups.h"

#include "fc_limits.h"

#include <algorithm>
#include <cmath>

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
    plan.stripBits = fchost::paddedWidth(plan.job.width) * uint32_t(depth);
    try {
        fchost::validate(plan.job);
    } catch (const fchost::Error &e) {
        return e.what();
    }
    return "";
}

} // namespace fccups
