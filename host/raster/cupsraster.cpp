// CUPS raster page headers to raster formats.
#include "fchost_cups.h"

#include <cstring>

namespace fchost {
namespace {

// Checks a CUPS page header and translates it into a RasterFormat, returning a message when the
// header is refused. Colour space and order are first read as raw numbers, then the space gives
// the channel count, and from that the expected line size is worked out and compared with the
// header's own. The format's fields are filled in only after every check has passed.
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

// On an unknown space the result is false and both output arguments keep their values.
bool coloursOf(uint32_t space, RasterColours &colours, int &channels)
{
    switch (space) {
    case CUPS_CSPACE_W:
    case CUPS_CSPACE_SW: colours = RasterColours::White, channels = 1; return true;
    case CUPS_CSPACE_K: colours = RasterColours::Black, channels = 1; return true;
    case CUPS_CSPACE_CMY: colours = RasterColours::Cmy, channels = 3; return true;
    case CUPS_CSPACE_CMYK: colours = RasterColours::Cmyk, channels = 4; return true;
    case CUPS_CSPACE_RGB:
    case CUPS_CSPACE_SRGB:
    case CUPS_CSPACE_ADOBERGB: colours = RasterColours::Rgb, channels = 3; return true;
    default: return false;
    }
}

} // namespace

std::string rasterFormatOf(const cups_page_header2_t &h, RasterFormat &format)
{
    // Reset before any check, so a refused header leaves a default format rather than the previous
    // page's.
    format = RasterFormat{};
    const uint32_t space = rawField(h.cupsColorSpace);
    const uint32_t order = rawField(h.cupsColorOrder);
    RasterColours colours{};
    int channels = 0;
    if (!coloursOf(space, colours, channels))
        return "unsupported colour space " + num(space);
    if (h.cupsBitsPerColor != 1 && h.cupsBitsPerColor != 8)
        return "unsupported " + num(h.cupsBitsPerColor) + " bits per colour; 1 or 8 are taken";
    if (colours == RasterColours::Rgb && h.cupsBitsPerColor != 8)
        return "RGB raster needs 8 bits per colour";
    if (order != CUPS_ORDER_CHUNKED && order != CUPS_ORDER_BANDED)
        return "unsupported colour order " + num(order) + "; chunky or banded are taken";

    // With one channel, banded and chunky data are laid out alike, so such a page is treated as
    // chunky.
    const bool banded = order == CUPS_ORDER_BANDED && channels > 1;
    uint64_t bitsPerPixel = uint64_t(h.cupsBitsPerColor) * uint64_t(channels);
    if (!banded && h.cupsBitsPerColor == 1 && channels == 3)
        bitsPerPixel = 4; // CUPS pads 1-bit three-colour pixels to a nibble
    // Each band is rounded up to whole bytes on its own, while a chunky line is rounded once. At
    // 10 pixels of 1-bit CMYK, banded gives 4 * 2 = 8 bytes and chunky gives 40 bits, or 5 bytes.
    // The 64-bit arithmetic keeps a huge width from wrapping round to a matching size.
    const uint64_t lineBytes =
        banded ? uint64_t(channels) * ((uint64_t(h.cupsWidth) * h.cupsBitsPerColor + 7) / 8)
               : (uint64_t(h.cupsWidth) * bitsPerPixel + 7) / 8;
    // Bits per pixel is compared for chunky data only; banded lines are checked by their byte
    // count alone.
    if ((!banded && h.cupsBitsPerPixel != bitsPerPixel) || h.cupsBytesPerLine != lineBytes)
        return "malformed page header: " + num(h.cupsBitsPerPixel) + " bits per pixel and " +
               num(h.cupsBytesPerLine) + " bytes per line do not match " + num(h.cupsWidth) +
               " pixels of colour space " + num(space);

    format.colours = colours;
    format.channels = channels;
    format.bitsPerColour = int(h.cupsBitsPerColor);
    format.banded = banded;
    format.width = h.cupsWidth;
    format.bytesPerLine = h.cupsBytesPerLine;
    return "";
}

} // namespace fchost
