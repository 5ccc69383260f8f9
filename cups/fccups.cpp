// Page setup and row conversion for the CUPS raster filter.
#include "fccups.h"

#include "fc_limits.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace fccups {
namespace {

struct SpaceInfo {
    Source source;
    int channels;
    int planes;
};

bool spaceInfo(unsigned space, SpaceInfo &info)
{
    switch (space) {
    case CUPS_CSPACE_W:
    case CUPS_CSPACE_SW: info = {Source::White, 1, 1}; return true;
    case CUPS_CSPACE_K: info = {Source::Black, 1, 1}; return true;
    case CUPS_CSPACE_CMY: info = {Source::Cmy, 3, 3}; return true;
    case CUPS_CSPACE_CMYK: info = {Source::Cmyk, 4, 4}; return true;
    case CUPS_CSPACE_RGB:
    case CUPS_CSPACE_SRGB: info = {Source::Rgb, 3, 6}; return true;
    default: return false;
    }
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

// An enumerated header field as the 32-bit number the raster holds: the
// stream may carry any value, and one outside the enumeration must not be
// loaded as the enum type.
template <typename Enum> uint32_t rawField(const Enum &field)
{
    static_assert(sizeof(Enum) == sizeof(uint32_t));
    uint32_t value;
    std::memcpy(&value, &field, sizeof value);
    return value;
}

} // namespace

std::string planPage(const cups_page_header2_t &h, PagePlan &plan)
{
    plan = PagePlan{};
    const uint32_t colorSpace = rawField(h.cupsColorSpace);
    const uint32_t colorOrder = rawField(h.cupsColorOrder);
    SpaceInfo info{};
    if (!spaceInfo(colorSpace, info))
        return "unsupported colour space " + num(colorSpace) + "; choose Gray, CMY, CMYK or Photo";
    if (h.cupsBitsPerColor != 1 && h.cupsBitsPerColor != 8)
        return "unsupported " + num(h.cupsBitsPerColor) +
               " bits per colour; this driver takes 1 or 8";
    if (info.source == Source::Rgb && h.cupsBitsPerColor != 8)
        return "the photo colour model needs 8 bits per colour";
    if (colorOrder != CUPS_ORDER_CHUNKED && colorOrder != CUPS_ORDER_BANDED)
        return "unsupported colour order " + num(colorOrder) + "; use chunky or banded";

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

    // The row layout must be what the header says, or rows would be misread.
    const bool banded = colorOrder == CUPS_ORDER_BANDED && info.channels > 1;
    uint64_t bitsPerPixel = uint64_t(h.cupsBitsPerColor) * info.channels;
    if (!banded && h.cupsBitsPerColor == 1 && info.channels == 3)
        bitsPerPixel = 4; // CUPS pads 1-bit three-colour pixels to a nibble
    const uint64_t lineBytes =
        banded ? info.channels * ((uint64_t(h.cupsWidth) * h.cupsBitsPerColor + 7) / 8)
               : (uint64_t(h.cupsWidth) * bitsPerPixel + 7) / 8;
    if ((!banded && h.cupsBitsPerPixel != bitsPerPixel) || h.cupsBytesPerLine != lineBytes)
        return "malformed page header: " + num(h.cupsBitsPerPixel) + " bits per pixel and " +
               num(h.cupsBytesPerLine) + " bytes per line do not match " + num(h.cupsWidth) +
               " pixels of colour space " + num(colorSpace);

    // The formatter's pixels: one per raster pixel at 300 dpi, one per two
    // raster pixels at 600x300 (each formatter pixel is two printer columns).
    const uint64_t width = (uint64_t(h.cupsWidth) + depth - 1) / depth;
    const uint32_t widest = FCMaxPixelWidth(uint8_t(info.planes), uint8_t(quality));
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
        const uint64_t margin = uint64_t(kPageStartMarginColumns * depth);
        const uint64_t columns = pointsToDots(h.ImagingBoundingBox[0], h.HWResolution[0]);
        left = columns > margin ? columns - margin : 0;
        top = pointsToDots(h.PageSize[1] - h.ImagingBoundingBox[3], h.HWResolution[1]);
    }
    if (left > 0xFFFF)
        return "the left margin of " + num(h.ImagingBoundingBox[0]) + " points is too wide";
    if (top + h.cupsHeight > kMaxPageRows)
        return "the page is " + num(h.cupsHeight) + " rows tall; the printer takes at most " +
               num(kMaxPageRows - std::min<uint64_t>(top, kMaxPageRows)) + " rows at " +
               num(h.HWResolution[1]) + " dpi";

    plan.job.planes = info.planes;
    plan.job.quality = quality;
    plan.job.passClass = passClassFor(h.cupsInteger[1]);
    plan.job.top = uint16_t(top);
    plan.job.left = uint16_t(left);
    plan.job.feed = false;
    plan.job.width = uint32_t(width);
    plan.job.halftone = fchost::Halftone::ErrorDiffusion;
    plan.source = info.source;
    plan.channels = info.channels;
    plan.bitsPerColor = int(h.cupsBitsPerColor);
    plan.banded = banded;
    plan.rasterWidth = h.cupsWidth;
    plan.rows = h.cupsHeight;
    plan.bytesPerLine = h.cupsBytesPerLine;
    plan.stripBits = fchost::paddedWidth(plan.job.width) * uint32_t(depth);
    try {
        fchost::validate(plan.job);
    } catch (const fchost::Error &e) {
        return e.what();
    }
    return "";
}

// ------------------------------------------------------------ row converter

RowConverter::RowConverter(const PagePlan &plan) : plan_(plan)
{
    planeBytes_ = plan.stripBits / 8;
    strip_.assign(size_t(plan.job.planes) * planeBytes_, 0);
    if (plan.bitsPerColor != 8)
        return;
    // The halftoner works on the strip's bit grid: at 600x300 each raster
    // pixel is one printer column, so halftone at that width directly
    // rather than doubling formatter pixels.
    fchost::JobSettings grid = plan.job;
    grid.quality = 2;
    grid.width = plan.stripBits;
    halftoner_ = std::make_unique<fchost::PageHalftoner>(grid);
    inkBytes_.assign(size_t(plan.job.planes) * plan.stripBits, 0);
    ink_.resize(size_t(plan.job.planes));
    for (int p = 0; p < plan.job.planes; ++p)
        ink_[size_t(p)] = inkBytes_.data() + size_t(p) * plan.stripBits;
    if (plan.banded)
        chunky_.assign(size_t(plan.rasterWidth) * plan.channels, 0);
}

RowConverter::~RowConverter() = default;

uint8_t *RowConverter::convert(const uint8_t *line)
{
    if (plan_.bitsPerColor == 8)
        convertContone(line);
    else
        convertBits(line);
    return strip_.data();
}

void RowConverter::convertBits(const uint8_t *line)
{
    std::fill(strip_.begin(), strip_.end(), 0);
    const uint32_t w = plan_.rasterWidth;
    const bool invert = plan_.source == Source::White;
    if (plan_.channels == 1 || plan_.banded) {
        // Each colour's bits in a row of their own, laid as the strip wants.
        const uint32_t bandBytes = (w + 7) / 8;
        for (int c = 0; c < plan_.channels; ++c) {
            const uint8_t *band = line + size_t(c) * bandBytes;
            uint8_t *plane = strip_.data() + size_t(c) * planeBytes_;
            for (uint32_t b = 0; b < bandBytes; ++b)
                plane[b] = invert ? uint8_t(~band[b]) : band[b];
            if (w % 8)
                plane[bandBytes - 1] &= uint8_t(0xFF << (8 - w % 8));
        }
        return;
    }
    // Chunky: colour c of pixel x is bit (bitsPerPixel - channels + c) of it.
    const uint32_t bpp = plan_.channels == 3 ? 4 : uint32_t(plan_.channels);
    for (uint32_t x = 0; x < w; ++x) {
        for (int c = 0; c < plan_.channels; ++c) {
            const uint32_t bit = x * bpp + bpp - uint32_t(plan_.channels) + uint32_t(c);
            if ((line[bit / 8] >> (7 - bit % 8)) & 1)
                strip_[size_t(c) * planeBytes_ + x / 8] |= uint8_t(0x80 >> (x % 8));
        }
    }
}

void RowConverter::convertContone(const uint8_t *line)
{
    const uint32_t w = plan_.rasterWidth;
    const uint8_t *pixels = line;
    if (plan_.banded) {
        for (int c = 0; c < plan_.channels; ++c)
            for (uint32_t x = 0; x < w; ++x)
                chunky_[size_t(x) * plan_.channels + c] = line[size_t(c) * w + x];
        pixels = chunky_.data();
    }
    switch (plan_.source) {
    case Source::White:
        for (uint32_t x = 0; x < w; ++x)
            ink_[0][x] = uint8_t(255 - pixels[x]);
        break;
    case Source::Black: std::memcpy(ink_[0], pixels, w); break;
    case Source::Cmy:
    case Source::Cmyk:
        fchost::separateInkRow(pixels, plan_.channels, w, plan_.job.planes, ink_.data());
        break;
    case Source::Rgb: fchost::separateRow(pixels, 3, w, plan_.job.planes, ink_.data()); break;
    }
    halftoner_->halftoneRow(ink_.data(), w, strip_.data());
}

} // namespace fccups
