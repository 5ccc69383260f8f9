// layout.cpp - page decisions of the printer application.
#include "layout.h"

#include "fc_limits.h"

namespace fcapp {

std::optional<Cartridges> parseCartridges(const std::string &keyword)
{
    if (keyword == "black-and-color")
        return Cartridges::BlackAndColor;
    if (keyword == "color-only")
        return Cartridges::ColorOnly;
    if (keyword == "two-color")
        return Cartridges::TwoColor;
    return std::nullopt;
}

const char *cartridgesKeyword(Cartridges c)
{
    switch (c) {
    case Cartridges::ColorOnly: return "color-only";
    case Cartridges::TwoColor: return "two-color";
    case Cartridges::BlackAndColor: break;
    }
    return "black-and-color";
}

int planesFor(Cartridges c, ColorMode mode, bool rasterIsColor)
{
    switch (c) {
    case Cartridges::ColorOnly: return 3;
    case Cartridges::TwoColor: return 6;
    case Cartridges::BlackAndColor: break;
    }
    switch (mode) {
    case ColorMode::Monochrome: return 1;
    case ColorMode::ProcessMonochrome: return 3;
    case ColorMode::Color: return 4;
    case ColorMode::Auto: break;
    }
    return rasterIsColor ? 4 : 1;
}

std::optional<PassSettings> passSettingsFor(Quality q, int xdpi)
{
    if (xdpi == 600)
        return PassSettings{4, q == Quality::Draft ? 0 : 1};
    if (xdpi != 300)
        return std::nullopt;
    switch (q) {
    case Quality::Draft: return PassSettings{0, 0};
    case Quality::High: return PassSettings{2, 2};
    case Quality::Normal: break;
    }
    return PassSettings{2, 1};
}

uint32_t dotsFor(int hundredthsMm, int dpi)
{
    const uint64_t scaled = uint64_t(hundredthsMm) * uint64_t(dpi);
    return uint32_t((scaled + 2539) / 2540);
}

std::optional<PageLayout> layoutPage(uint32_t width, uint32_t height, int xdpi, int ydpi,
                                     int planes, int qualityLevel, std::string &why)
{
    if (ydpi != kRowDpi || (xdpi != 300 && xdpi != 600)) {
        why = "unsupported resolution " + std::to_string(xdpi) + "x" + std::to_string(ydpi) +
              " (300x300 or 600x300 dpi)";
        return std::nullopt;
    }
    const uint32_t depth = xdpi == 600 ? 2 : 1;
    if ((depth == 2) != (qualityLevel == 4)) {
        why = "resolution and data mode disagree";
        return std::nullopt;
    }
    PageLayout out;
    out.xdpi = xdpi;
    const uint32_t side = dotsFor(kMarginLeftRight, xdpi);
    const uint32_t top = dotsFor(kMarginTop, ydpi);
    const uint32_t bottom = dotsFor(kMarginBottom, ydpi);
    if (width <= 2 * side || height <= top + bottom) {
        why = "page smaller than its margins";
        return std::nullopt;
    }
    const uint32_t widest =
        uint32_t(FCMaxPixelWidth(uint8_t(planes), uint8_t(qualityLevel))) * depth;
    uint32_t columns = (width - 2 * side) / (16 * depth) * (16 * depth);
    if (columns > widest)
        columns = widest;
    if (columns == 0) {
        why = "page narrower than one 16-pixel group";
        return std::nullopt;
    }
    out.firstColumn = side;
    out.columns = columns;
    out.firstRow = top;
    out.rows = height - top - bottom;
    out.pixelWidth = uint16_t(columns / depth);
    return out;
}

fchost::JobSettings pageSettings(int planes, const PassSettings &passes, const PageLayout &layout,
                                 const std::string &mediaType)
{
    fchost::JobSettings settings;
    settings.planes = planes;
    settings.quality = passes.qualityLevel;
    settings.passClass = passes.passClass;
    settings.width = layout.pixelWidth;
    settings.halftone =
        settings.passClass == 0 ? fchost::Halftone::Ordered : fchost::Halftone::ErrorDiffusion;
    settings.media = fchost::parseMedia(mediaType).value_or(fchost::Media::Auto);
    return settings;
}

} // namespace fcapp
