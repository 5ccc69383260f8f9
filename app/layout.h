// layout.h - the printer application's pages as the host's page planner
// (job/page_plan.h) sees them: the media it offers and a page's raster
// header with the job's options.  Kept free of PAPPL so it can be tested on
// its own.
#ifndef FCAPP_LAYOUT_H
#define FCAPP_LAYOUT_H

#include "fchost.h"
#include "fchost_cups.h"
#include "page_plan.h"

#include <string>
#include <vector>

namespace fcapp {

using fchost::Cartridges;
using fchost::ColourMode;
using fchost::PrintQuality;

// Media types offered (IPP media-type keywords): "auto", then the media of
// the host's table (plain paper, photo paper, envelopes), each printed with
// its own total ink limit.
const std::vector<const char *> &mediaTypeKeywords();

// The job and printer option naming the cartridges in the carrier
// (fchost::cartridgeKeywords).
constexpr const char *kCartridgesOption = "fc-cartridges";

// Raster rows are always 300 per inch; columns 300, or 600 in the
// double-resolution data mode (two printer columns per 300 dpi pixel).
constexpr int kRowDpi = 300;

// What the job asks for beyond its raster header.
struct PageOptions {
    Cartridges cartridges = Cartridges::BlackAndColour;
    ColourMode mode = ColourMode::Auto;
    PrintQuality quality = PrintQuality::Normal;
    std::string mediaType; // IPP media-type keyword; one the printer does not know is auto
};

// A full-page raster page, planned: cut to the margins and printed from the
// formatter's origin, its planes from the cartridges, the colour mode and
// (for auto) the raster's colours.  Throws fchost::Error with a message for
// the user for a page the printer cannot take.
fchost::PagePlan planPage(const cups_page_header2_t &h, const fchost::RasterFormat &format,
                          const PageOptions &options);

} // namespace fcapp

#endif // FCAPP_LAYOUT_H
