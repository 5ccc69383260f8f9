/*
 * page_plan.h - what a front end decides about a page before any pixel is
 * printed: quality level and passes, planes, halftone method, media and ink
 * limit, margins, the printed window of the raster and the tallest page.
 *
 * One table of media sizes and one set of margins serve the PPD, the CUPS
 * filters and the printer application.  The description of a page is
 * neutral: the CUPS filters fill it from a raster page header, the printer
 * application from PAPPL's job options.
 */
#ifndef FCHOST_PAGE_PLAN_H
#define FCHOST_PAGE_PLAN_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "fchost_job.h"

namespace fchost {

/* ---------------------------------------------------------------- media */

/* A paper size offered (job/media.def): its PWG self-describing name
 * (IPP media, the printer application) and its PPD name (ppdc's
 * media.defs), width and length in hundredths of millimetres. */
struct MediaSize {
    const char *pwgName; /* "na_letter_8.5x11in" */
    const char *ppdName; /* "Letter" */
    int width, length;
};

/* Every size the printer takes, the default (US Letter) first. */
std::span<const MediaSize> mediaSizes();

/* The unprintable edges (job/media.def), the same on every size, in points
 * as the PPD's HWMargins gives them. */
struct Margins {
    int left, bottom, right, top;
};
constexpr Margins kMarginPoints = {
#define FC_MEDIA_MARGINS(left, bottom, right, top) left, bottom, right, top
#define FC_MEDIA_SIZE(pwg, ppd, width, length)
#define FC_MEDIA_TYPE(media, key, ppd, ipp, description, label, inkLimit)
#include "media.def"
#undef FC_MEDIA_TYPE
#undef FC_MEDIA_SIZE
#undef FC_MEDIA_MARGINS
};
/* The same edges in hundredths of millimetres, rounded (IPP's unit). */
constexpr int hundredthsMmOf(int points)
{
    return (points * 2540 + 36) / 72;
}
constexpr Margins kMarginHundredthsMm = {
    hundredthsMmOf(kMarginPoints.left), hundredthsMmOf(kMarginPoints.bottom),
    hundredthsMmOf(kMarginPoints.right), hundredthsMmOf(kMarginPoints.top)};

/* Dots from a hundredths-of-millimetre length at dpi, rounded up. */
uint32_t dotsFor(int hundredthsMm, unsigned dpi);

/* The media type a page takes when the job names none: Auto, which prints
 * on photo paper's limit with the photo cartridges (six planes) and on
 * plain paper's otherwise.  As an IPP media-type keyword: "auto". */
constexpr Media kDefaultMedia = Media::Auto;
constexpr const char *kDefaultMediaType = "auto";

/* ------------------------------------------------------ cartridges, planes */

/* Which cartridges sit in the carrier. */
enum class Cartridges { BlackAndColour, ColourOnly, TwoColour };

/* The cartridge sets by keyword ("black-and-color", "color-only",
 * "two-color"), the default first. */
std::span<const char *const> cartridgeKeywords();
std::optional<Cartridges> parseCartridges(const std::string &keyword);
const char *cartridgesKeyword(Cartridges c);

/* Colour mode asked for, reduced to what changes the planes. */
enum class ColourMode { Auto, Monochrome, ProcessMonochrome, Colour };

/* Planes for a page: monochrome prints with the black cartridge alone (1),
 * colour with both (4); without a black cartridge every page is composite
 * (3 planes, or 6 with the photo cartridges).  Auto follows the raster. */
int planesFor(Cartridges c, ColourMode mode, bool rasterIsColour);

/* ------------------------------------------------------- quality, passes */

enum class PrintQuality { Draft, Normal, High };

/* Formatter settings for a print quality at a resolution: 300 x 300 dpi
 * takes quality level 2 (0 for draft), 600 x 300 the double-resolution data
 * mode (4, two printer columns per pixel); the pass class is 0 for draft
 * (one pass), 1 normal (two), 2 high (four at 300 dpi, two at 600 x 300).
 * Nothing for any other resolution. */
struct QualitySettings {
    int level = 2;
    int passClass = 1;
};
std::optional<QualitySettings> qualityFor(PrintQuality q, unsigned xdpi, unsigned ydpi);

/* Draft is asked for speed: it takes the ordered dither; normal and high
 * error diffusion. */
Halftone halftoneFor(PrintQuality q);

/* ------------------------------------------------------------ the page */

/* Where the raster lies on the sheet. */
enum class Placement {
    ImagingBox, /* the raster is the imageable area, placed by the box */
    FullSheet,  /* the raster is the whole sheet; the margins are cut off */
};

/* A page as a front end describes it. */
struct PageRequest {
    unsigned xdpi = 300, ydpi = 300; /* raster resolution */
    PrintQuality quality = PrintQuality::Normal;
    int planes = 4;
    Media media = kDefaultMedia;
    uint32_t width = 0, height = 0; /* raster pixels */
    Placement placement = Placement::ImagingBox;
    /* ImagingBox: the box's left edge and its distance from the sheet's top
     * edge, in points; without a box the raster is printed at the
     * formatter's origin. */
    bool haveBox = false;
    double boxLeft = 0, boxTop = 0;
};

/* What is printed of the raster, and how. */
struct PagePlan {
    JobSettings job;          /* planes, quality, passes, width, origin, halftone, media */
    uint32_t firstColumn = 0; /* raster column printed as the first pixel */
    uint32_t columns = 0;     /* raster columns printed */
    uint32_t firstRow = 0;    /* raster row printed as row 0 */
    uint32_t rows = 0;        /* raster rows printed */
};

/*
 * Plan a page.  An imaging-box page is printed whole, from the box's corner:
 * leftOffset is what remains of the box's left edge past the formatter's
 * page-start margin, topOffset its top edge; a page wider than the printer
 * takes is refused.  A full-sheet page is cut to the margins (columns in
 * whole 16-pixel groups, no wider than the printer takes) and printed from
 * the formatter's origin.  Either way a page taller than the paper advance
 * spans from its top offset is refused, "the page is N rows tall".
 * Throws Error with a message for the user for a page that cannot be printed.
 */
PagePlan planPage(const PageRequest &page);

} // namespace fchost

#endif /* FCHOST_PAGE_PLAN_H */
