// layout.h - what the printer application decides about a page before any
// pixel is printed: media, margins, planes, passes and the printable window.
// Kept free of PAPPL so it can be tested on its own.
#ifndef FCAPP_LAYOUT_H
#define FCAPP_LAYOUT_H

#include "fchost.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace fcapp {

// Media sizes offered, PWG self-describing names.
constexpr std::array<const char *, 7> kMedia = {
    "na_letter_8.5x11in",       "na_legal_8.5x14in",        "iso_a4_210x297mm", "iso_a5_148x210mm",
    "na_executive_7.25x10.5in", "na_number-10_4.125x9.5in", "iso_dl_110x220mm",
};

// Media types offered (IPP media-type keywords): plain paper, photo paper
// and envelopes, each printed with its own total ink limit (fchost's media
// table); "auto" is photo paper for the photo cartridges (six planes) and
// plain paper otherwise.
constexpr std::array<const char *, 4> kMediaTypes = {"auto", "stationery", "photographic",
                                                     "envelope"};

// Unprintable edges, in hundredths of millimetres: the CUPS driver's 18 pt
// left and right, 12 pt top and 36 pt bottom.
constexpr int kMarginLeftRight = 635;
constexpr int kMarginTop = 423;
constexpr int kMarginBottom = 1270;

// Raster rows are always 300 per inch; columns 300, or 600 in the
// double-resolution data mode (two printer columns per 300 dpi pixel).
constexpr int kRowDpi = 300;

// Which cartridges sit in the carrier (the "fc-cartridges" option).
enum class Cartridges { BlackAndColor, ColorOnly, TwoColor };
std::optional<Cartridges> parseCartridges(const std::string &keyword);
const char *cartridgesKeyword(Cartridges c);

// Colour mode asked for, reduced to what changes the planes.
enum class ColorMode { Auto, Monochrome, ProcessMonochrome, Color };

// Planes for a page: monochrome prints with the black cartridge alone (1),
// colour with both (4); without a black cartridge every page is composite
// (3 planes, or 6 with two colour cartridges).  Auto follows the raster.
int planesFor(Cartridges c, ColorMode mode, bool rasterIsColor);

enum class Quality { Draft, Normal, High };

// Formatter settings for a print quality at the raster's column resolution:
// 300 dpi: draft one pass, normal two passes, high four passes; 600 dpi uses
// the double-resolution data mode (one pass for draft, else two).
struct PassSettings {
    int qualityLevel = 2;
    int passClass = 1;
};
std::optional<PassSettings> passSettingsFor(Quality q, int xdpi);

// The printed window of a full-page raster.
struct PageLayout {
    int xdpi = 300;
    uint32_t firstColumn = 0; // raster column printed as the first pixel
    uint32_t columns = 0;     // raster columns printed (a multiple of 16 x depth)
    uint32_t firstRow = 0;    // raster row printed as row 0
    uint32_t rows = 0;        // raster rows printed
    uint16_t pixelWidth = 0;  // the formatter's pixelWidth: columns / depth
};

// Lay out a raster of width x height at xdpi x ydpi for planes and
// qualityLevel, clipping the unprintable edges.  Returns nothing (with a
// reason in why) for a resolution or a page the printer cannot take.
std::optional<PageLayout> layoutPage(uint32_t width, uint32_t height, int xdpi, int ydpi,
                                     int planes, int qualityLevel, std::string &why);

// The formatter's settings for a page laid out so: its planes, passes and
// width; draft takes the faster ordered dither, the others error diffusion;
// the media (and so the ink limit) from the job's media-type keyword, Auto
// for one that names no media the printer knows.
fchost::JobSettings pageSettings(int planes, const PassSettings &passes, const PageLayout &layout,
                                 const std::string &mediaType = "");

// Dots from a hundredths-of-millimetre length at dpi, rounded up.
uint32_t dotsFor(int hundredthsMm, int dpi);

} // namespace fcapp

#endif // FCAPP_LAYOUT_H
