/*
 * fccups.h - what the CUPS filters share: the driver's choices for a CUPS
 * raster page (planes, quality, passes, origin), the queue's ink ledger and
 * the filter plumbing (fcfilter.h).  Raster decoding, the job model and the ink model
 * are the host library's.
 */
#ifndef FCCUPS_H
#define FCCUPS_H

#include <cups/raster.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fchost.h"
#include "fchost_cups.h"
#include "fcfilter.h"
#include "fcink.h"
#include "page_plan.h"

namespace fccups {

/* ------------------------------------------------------------ page setup */

/* Print quality as CUPS numbers it (cupsInteger1 of the page header). */
constexpr unsigned kQualityDraft = 3;
constexpr unsigned kQualityNormal = 4;
constexpr unsigned kQualityHigh = 5;

/* Tallest page accepted with no top margin; a top margin takes its rows
 * from it (FCMaxPageRows). */
constexpr uint32_t kMaxPageRows = FC_MAX_ADVANCE_ROWS + 1 - FC_HEAD_REACH_ROWS;

struct PagePlan {
    fchost::JobSettings job;     /* formatter settings for the page */
    fchost::RasterFormat format; /* how its raster lines are laid out */
    uint32_t rows = 0;           /* raster rows printed */
    uint32_t stripBits = 0;      /* bits per plane row of a strip */
    uint32_t firstPixel = 0;     /* raster pixel printed first in each line */
    uint32_t firstRow = 0;       /* raster row printed first */
    uint32_t rasterRows = 0;     /* rows the raster page holds (cupsHeight) */
};

/*
 * Check a page header and work out the formatter settings for it, as the
 * host's page planner (job/page_plan.h) decides them from:
 *   colour space  -> planes (K/W/sGray 1, CMY 3, CMYK 4, RGB/sRGB 6);
 *   HWResolution  -> quality (300x300: 2, 0 for draft; 600x300: 4, two
 *                    columns a pixel);
 *   cupsInteger1  -> print quality (3 draft, 4 normal, 5 high; none is
 *                    normal): passes and halftone;
 *   imaging box   -> leftOffset and topOffset;
 *   cupsWidth     -> width (halved at 600x300), padded to 16 by the formatter;
 *   MediaType     -> media (Auto for a name it does not know), which sets the
 *                    ink limit.
 * Throws fchost::Error with a message for the user when the page cannot be
 * printed.
 */
PagePlan planPage(const cups_page_header2_t &h);

/* The queue's choices for a page that comes as a client made it, PWG or
 * Apple raster sent straight to the filter: full pages in sRGB, gray or
 * black whose headers carry none of the PPD's choices. */
struct DirectChoices {
    std::string colourModel = "CMYK";  /* Gray, CMY, CMYK or Photo */
    unsigned quality = kQualityNormal; /* as cupsInteger1 */
    /* Imageable areas of the PPD's page sizes (points: width, length, then
     * left, bottom, right, top); pages of other sizes take the margins. */
    struct Area {
        float width, length, left, bottom, right, top;
    };
    std::vector<Area> sizes;
    /* left, bottom, right, top (HWMargins) */
    float margins[4] = {fchost::kMarginPoints.left, fchost::kMarginPoints.bottom,
                        fchost::kMarginPoints.right, fchost::kMarginPoints.top};
};

/* The choices of a job: ColorModel and cupsPrintQuality marked in the PPD
 * from its defaults and the job's options (print-color-mode and
 * print-quality map to them there); without a PPD the options alone
 * (ColorModel, cupsPrintQuality, print-color-mode=monochrome,
 * print-quality 3-5). */
DirectChoices directChoices(int numOptions, cups_option_t *options, const char *ppdPath);

/* Whether a page header is a client's raster (PWG, or Apple raster as libcups
 * reads it) rather than one a PPD rasteriser made. */
bool isDirectRaster(const cups_page_header2_t &h);

/* planPage for a direct raster page: the page is cut to the imageable area
 * of its size and printed in the job's colour model and quality, as the
 * PPD's rasteriser would have made it.  Throws fchost::Error as planPage. */
PagePlan planDirectPage(const cups_page_header2_t &h, const DirectChoices &choices);

/* ------------------------------------------------------------ ink levels */

/* File name of a queue's ledger: "fc-ink-NAME.state", where NAME keeps
 * letters, digits, '-' and '_' and replaces anything else (so no name can
 * leave the directory or hide as a dot file), with a hash of the raw name
 * appended when something was replaced. */
std::string stateFileName(const std::string &printer);

/* The four ATTR: lines of the marker attributes (black, colour and light
 * cartridges), newline-terminated; capacity dots per ink (0: the host's
 * capacity table). */
std::string markerAttributes(const fchost::InkCounts &counts, uint64_t capacity);

/* The queue's ink ledger, from the filter's environment.  Every change is
 * written at once under the ledger's lock (fcink.h), so the pages sent
 * before a filter is killed are counted and filters sharing a queue add up.
 * Every problem is a WARNING on standard error, never a failure. */
struct InkLedger {
    std::string path;         /* empty when there is no cache directory */
    fchost::InkCounts counts; /* the ledger as last read or written */
    uint64_t capacity = 0;    /* dots per ink; 0: the host's capacity table */

    /* Find and read the ledger of PRINTER in CUPS_CACHEDIR. */
    void open(const char *cacheDir, const char *printer);
    /* Add the dots of a page. */
    void add(const fchost::InkReport &report);
    /* Forget every ink (new cartridges). */
    void restart();

  private:
    void update(const std::function<void(fchost::InkCounts &)> &change);
    bool warned = false;
};

/* Cartridge capacity in dots per ink from the FCInkCapacity option
 * (millions of dots): the job's options first, then the PPD's default; 0
 * when neither says (the host's capacity table holds). */
uint64_t capacityFromOptions(int numOptions, cups_option_t *options, const char *ppdPath);

/* Colour settings of a job from its options (a queue's defaults arrive the
 * same way, set with lpadmin -o NAME-default=VALUE):
 *   FCOutputProfile  the printer's output ICC profile, a plain file name in
 *                    profileDir ("none" or absent: the built-in model);
 *   FCInkLimit       the total ink limit, percent (absent: the media's);
 *   MediaType        the media (Auto, Plain, Photo, Envelope), for rasters
 *                    whose page header does not name it; a name it does not
 *                    know counts as Auto.
 * Throws fchost::Error for a name that leaves profileDir, a missing file or
 * a limit out of range. */
struct ColourSettings {
    std::string outputProfile;
    int inkLimit = 0; /* 0: the media's */
    fchost::Media media = fchost::Media::Auto;
};
ColourSettings colourFromOptions(int numOptions, cups_option_t *options,
                                 const std::string &profileDir);

} // namespace fccups

#endif /* FCCUPS_H */
