/*
 * fccups.h - what the CUPS filters share: turning a CUPS raster page header
 * into formatter settings, turning raster rows into strips, and the ink
 * level estimate kept per queue.
 */
#ifndef FCCUPS_H
#define FCCUPS_H

#include <cups/raster.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fchost.h"

namespace fccups {

/* ------------------------------------------------------------ page setup */

/* How the raster holds its inks. */
enum class Source {
    White, /* one channel, 0 (or bit 1) is white: W and sGray */
    Black, /* one channel, 255 (or bit 1) is full black: K */
    Cmy,   /* cyan, magenta, yellow */
    Cmyk,  /* cyan, magenta, yellow, black */
    Rgb,   /* 8-bit RGB, separated into the six inks of the photo model */
};

/* Print quality as CUPS numbers it (cupsInteger1 of the page header). */
constexpr unsigned kQualityDraft = 3;
constexpr unsigned kQualityNormal = 4;
constexpr unsigned kQualityHigh = 5;

/* Printer columns the formatter puts before the first pixel, times the
 * data depth, when feedFlag is 0 (as the filters always leave it). */
constexpr int kPageStartMarginColumns = 65;

/* Tallest page accepted, in rows: the paper advance before a swath is read
 * as a signed 16-bit number, so a blank gap may not reach 32768 rows. */
constexpr uint32_t kMaxPageRows = 32767;

struct PagePlan {
    fchost::JobSettings job; /* formatter settings for the page */
    Source source = Source::Black;
    int channels = 1;          /* colour channels in the raster */
    int bitsPerColor = 8;      /* 1 or 8 */
    bool banded = false;       /* cupsColorOrder banded, else chunky */
    uint32_t rasterWidth = 0;  /* pixels per raster row (cupsWidth) */
    uint32_t rows = 0;         /* raster rows (cupsHeight) */
    uint32_t bytesPerLine = 0; /* cupsBytesPerLine */
    uint32_t stripBits = 0;    /* bits per plane row of a strip */
};

/*
 * Check a page header and work out the formatter settings for it:
 *   colour space  -> planes (K/W/sGray 1, CMY 3, CMYK 4, RGB/sRGB 6);
 *   HWResolution  -> quality (300x300: 2, 600x300: 4, two columns a pixel);
 *   cupsInteger1  -> passClass (draft 0, normal 1, high 2: one, two or four
 *                    passes as the formatter's table allows);
 *   imaging box   -> leftOffset and topOffset;
 *   cupsWidth     -> width (halved at 600x300), padded to 16 by the formatter.
 * Returns "" when the page can be printed, else a message for the user.
 */
std::string planPage(const cups_page_header2_t &h, PagePlan &plan);

/* Turns raster rows of one page into strips: 8-bit rows are separated and
 * halftoned by the host library, 1-bit rows are copied as they are. */
class RowConverter {
  public:
    explicit RowConverter(const PagePlan &plan);
    ~RowConverter();
    RowConverter(const RowConverter &) = delete;
    RowConverter &operator=(const RowConverter &) = delete;

    size_t stripBytes() const { return strip_.size(); }
    /* Convert one raster row (bytesPerLine bytes); the strip stays valid
     * until the next call and may be changed by the formatter. */
    uint8_t *convert(const uint8_t *line);

  private:
    void convertBits(const uint8_t *line);
    void convertContone(const uint8_t *line);

    PagePlan plan_;
    uint32_t planeBytes_ = 0;
    std::vector<uint8_t> strip_;
    std::vector<uint8_t> inkBytes_;
    std::vector<uint8_t *> ink_;
    std::vector<uint8_t> chunky_;
    std::unique_ptr<fchost::PageHalftoner> halftoner_;
};

/* ------------------------------------------------------------ ink levels */

/* Inks counted, whatever the job's plane count. */
enum Ink { kBlack, kCyan, kMagenta, kYellow, kLightCyan, kLightMagenta, kLightYellow, kInks };

/* Dots laid per ink since the cartridges were last installed. */
struct InkState {
    uint64_t used[kInks] = {};
};

/* Default ink in one cartridge colour, in dots. */
constexpr uint64_t kDefaultCapacityDots = 400'000'000;

/* File name of a queue's state: "fc-ink-NAME.state", where NAME keeps
 * letters, digits, '-' and '_' and replaces anything else (so no name can
 * leave the directory or hide as a dot file), with a hash of the raw name
 * appended when something was replaced. */
std::string stateFileName(const std::string &printer);

/* Read a state file.  Returns true when it was read; false leaves a fresh
 * state and sets why ("" when the file simply does not exist yet). */
bool loadInkState(const std::string &path, InkState &state, std::string &why);

/* Write a state file atomically (a temporary file in the same directory,
 * then renamed over it).  Returns false and sets why on failure. */
bool saveInkState(const std::string &path, const InkState &state, std::string &why);

/* Add the dots a page laid (planes as the job has them). */
void addInk(InkState &state, const fchost::InkReport &report);

/* Estimated percent left of the black, colour and photo cartridges: 100
 * less the share of its emptiest ink, at capacity dots per ink. */
void cartridgeLevels(const InkState &state, uint64_t capacity, int levels[3]);

/* The four ATTR: lines of the marker attributes, newline-terminated. */
std::string markerAttributes(const InkState &state, uint64_t capacity);

/* "cyan 120, magenta 0, ..." for the planes of a report. */
std::string describeInk(const fchost::InkReport &report);

/* Where the ink state of the queue lives and how big a cartridge is,
 * from the filter's environment and options. */
struct InkLedger {
    std::string path; /* empty when there is no cache directory */
    InkState state;
    uint64_t capacity = kDefaultCapacityDots;

    /* Load from CUPS_CACHEDIR and PRINTER; every problem is a WARNING on
     * standard error, never a failure. */
    void open(const char *cacheDir, const char *printer);
    /* Save; a failure is a WARNING. */
    void save() const;
};

/* Cartridge capacity in dots from the FCInkCapacity option (millions of
 * dots): the job's options first, then the PPD's default. */
uint64_t capacityFromOptions(int numOptions, cups_option_t *options, const char *ppdPath);

/* ---------------------------------------------------------- filter plumbing */

/* SIGTERM sets the cancel flag and wakes a read blocked in waitReadable;
 * SIGPIPE is ignored so a vanished reader is a write error. */
void installSignalHandlers();
bool cancelled();

/* Raster input for cupsRasterOpenIO: gives up (-1) once cancelled, even
 * while waiting for data. */
struct RasterInput {
    int fd = 0;
    bool eof = false;   /* a read returned end of file */
    uint64_t bytes = 0; /* bytes read so far */
};
ssize_t readRaster(void *ctx, unsigned char *buffer, size_t length);

/* Write all bytes to standard output; false (errno set) on failure. */
bool writeOutput(const uint8_t *bytes, size_t count);

} // namespace fccups

#endif /* FCCUPS_H */
