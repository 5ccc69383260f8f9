/*
 * fchost.h - host side of the formatter: image reading, colour separation,
 * halftoning, bit planes, raster lines and the job model that drives the
 * formatter library.  Every front end (fcformat, the CUPS filters, the
 * printer application) goes through it; the inks and the ink ledger are in
 * fcink.h, CUPS and PAPPL page headers in fchost_cups.h, the printer's
 * facts (margins, pass modes, limits) in fc_limits.h.
 *
 * The pieces fit together as one pipeline per page:
 *
 *     Image (8-bit gray or RGB)  --separateRow-->  ink rows (8-bit, one per plane)
 *     ink rows  --PageHalftoner-->  strip (planeCount bit rows side by side)
 *     strip  --PrintJob::outputRow-->  printer command stream through a Sink
 *
 * Hosts that hold raster lines (CUPS raster, PAPPL) hand each line to a
 * LineConverter, which separates and halftones or copies it into a strip on
 * the strip's own grid; hosts that already hold ink values (a test chart)
 * enter at the second step; hosts that hold halftoned bits at the third.
 * PrintJob opens and reopens the formatter's document as page shapes change
 * (see below), so a front end only says what each page is.
 *
 * Bit rows: the first pixel is the most significant bit of the first byte,
 * 1 means a dot.  A strip holds planeCount plane rows of bytesPerRow bytes,
 * plane 0 first, exactly what FCOutputStrip takes.
 *
 * Plane order: 1 plane: black.  3 planes: cyan, magenta, yellow.
 * 4 planes: cyan, magenta, yellow, black.  6 planes: cyan, magenta, yellow,
 * then light cyan, light magenta, light yellow (the second colour group).
 *
 * Errors are reported as fchost::Error, whose message names the file (when
 * there is one) and what is wrong, ready for a one-line diagnostic.
 */
#ifndef FCHOST_H
#define FCHOST_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fc.h"
#include "fc_limits.h"

namespace fchost {

/* Everything the host library refuses or fails at. */
class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

/* ---------------------------------------------------------------- images */

/* Largest image accepted, checked from the header before any pixel memory is
 * obtained. */
constexpr uint32_t kMaxImageWidth = 65535;
constexpr uint32_t kMaxImageHeight = 1u << 20;
constexpr uint64_t kMaxImagePixels = uint64_t{1} << 27;

/* An 8-bit image: channels 1 (gray, 0 black .. 255 white) or 3 (RGB), rows
 * top to bottom, no padding.  Transparency is composited onto white and
 * deeper samples reduced to 8 bits when the image is read. */
struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    int channels = 0;
    std::vector<uint8_t> pixels;
    /* The file's embedded ICC profile (PNG iCCP, JPEG APP2), empty when it
     * has none: the pixels are then sRGB. */
    std::vector<uint8_t> iccProfile;

    const uint8_t *row(uint32_t y) const { return pixels.data() + size_t{y} * width * channels; }
    uint8_t *row(uint32_t y) { return pixels.data() + size_t{y} * width * channels; }
};

/* Size of an image file, from its header alone (checked as readImage does). */
struct ImageInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    int channels = 0;
};
ImageInfo probeImage(const std::string &path);

/* Read a PNG (any colour type and depth, interlaced or not) or a netpbm file
 * (P1-P6, maxval up to 65535), chosen by the file's first bytes.  Throws
 * Error naming path for an unreadable, truncated, unsupported, empty or
 * oversized file.  readImageData does the same from memory; name is used in
 * messages. */
Image readImage(const std::string &path);
Image readImageData(const uint8_t *data, size_t size, const std::string &name);

/* Read a JPEG (baseline or progressive; gray, YCbCr, RGB, CMYK or YCCK) as
 * 8-bit gray or RGB, CMYK by a plain ink-to-RGB conversion, with its
 * embedded ICC profile (APP2) in iccProfile.  The size is
 * checked as readImage does before pixel memory is obtained; a file that
 * ends early or whose data stops short of the last row is an error.  Throws
 * Error naming path (name) for anything it cannot read.  isJpeg tells a
 * JPEG by its first bytes. */
bool isJpeg(const uint8_t *data, size_t size);
Image readJpeg(const std::string &path);
Image readJpegData(const uint8_t *data, size_t size, const std::string &name);

/* The whole content of a file; throws Error naming path when it cannot be
 * read, is not a regular file or is larger than kMaxFileBytes. */
constexpr uint64_t kMaxFileBytes = uint64_t{1} << 30;
std::vector<uint8_t> readFileBytes(const std::string &path);

/* Write img as an 8-bit PNG (gray or RGB).  Throws Error on failure. */
void writePng(const std::string &path, const Image &img);

/* An image file read a row at a time, so a page need not be held whole.
 * Raw netpbm (P4-P6) and PNG of 8-bit gray or RGB, not interlaced, with no
 * transparency and no gamma but sRGB's, are read from the file as their rows
 * are asked for; any other file is read whole, as readImage does, and handed
 * out a row at a time.  The rows are readImage's, byte for byte.  The header
 * is checked on opening; a fault in the data is thrown (as Error, with
 * readImage's message) by the row that meets it. */
class ImageRows {
  public:
    explicit ImageRows(const std::string &path);
    ~ImageRows();
    ImageRows(const ImageRows &) = delete;
    ImageRows &operator=(const ImageRows &) = delete;

    const ImageInfo &info() const;
    /* As Image::iccProfile. */
    const std::vector<uint8_t> &iccProfile() const;
    /* Whether rows come from the file as they are read (else from a whole
     * image in memory). */
    bool streamed() const;
    /* The next row: info().width x info().channels bytes, valid until the
     * next call.  Throws Error past the last row. */
    const uint8_t *next();

    struct Impl;

  private:
    std::string path_;
    std::unique_ptr<Impl> impl_;
};

/* ------------------------------------------------------------ bit planes */

/* A page of bit planes: planes x rows x bytesPerRow bytes, plane-major.
 * bitsPerRow is the number of meaningful bits in a row (pixels, twice that
 * in the double-resolution data mode); bits past it are 0. */
struct PlaneSet {
    int planes = 0;
    uint32_t rows = 0;
    uint32_t bitsPerRow = 0;
    uint32_t bytesPerRow = 0;
    std::vector<uint8_t> bits;

    PlaneSet() = default;
    PlaneSet(int planeCount, uint32_t rowCount, uint32_t bitWidth);

    uint8_t *row(int plane, uint32_t y) { return bits.data() + offset(plane, y); }
    const uint8_t *row(int plane, uint32_t y) const { return bits.data() + offset(plane, y); }
    bool dot(int plane, uint32_t x, uint32_t y) const
    {
        return (row(plane, y)[x >> 3] >> (7 - (x & 7))) & 1;
    }
    void setDot(int plane, uint32_t x, uint32_t y)
    {
        row(plane, y)[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
    /* Copy row y of every plane into strip (planes x bytesPerRow bytes). */
    void copyStrip(uint32_t y, uint8_t *strip) const;
    /* Store strip as row y of every plane. */
    void storeStrip(uint32_t y, const uint8_t *strip);
    /* Dots set in one plane. */
    uint64_t countDots(int plane) const;

    bool operator==(const PlaneSet &) const = default;

  private:
    size_t offset(int plane, uint32_t y) const { return (size_t(plane) * rows + y) * bytesPerRow; }
};

/* Write one plane as a raw PBM (P4; 1 = dot) of bitsPerRow x rows. */
void writePlanePbm(const std::string &path, const PlaneSet &set, int plane);

/* Read a PBM (P1 or P4) as a one-plane set whose bitsPerRow is the image
 * width, bits used as they are.  Throws Error naming path. */
PlaneSet readPlanePbm(const std::string &path);

/* File name of plane p of page n (from 1) inside a plane directory:
 * "page-001-plane-0.pbm". */
std::string planeFileName(int page, int plane);

/* ------------------------------------------------------------ job settings */

enum class Halftone {
    ErrorDiffusion, /* serpentine error diffusion, threshold modulated by a blue-noise mask */
    Ordered,        /* blue-noise threshold masks */
};

/* The media the printer takes, each with the total ink it holds without
 * cockling or bleeding, in percent of one solid ink (secondaries print at
 * up to 200 %; neutrals and deep colours are held to the limit):
 *
 *   plain     plain (uncoated) paper        280 %
 *   photo     coated photo paper            320 %
 *   envelope  envelopes (glued, two layers) 240 %
 *
 * Auto is photo paper for six planes (the photo cartridges) and plain
 * paper otherwise.  A job's inkLimit, when set, replaces the media's. */
enum class Media { Auto, Plain, Photo, Envelope };
struct MediaType {
    Media media;
    const char *key;         /* fcformat --media, lower case: "plain" */
    const char *ppdChoice;   /* the PPD's MediaType choice: "Plain" */
    const char *pwgType;     /* the IPP media-type keyword: "stationery" */
    const char *description; /* "Plain paper" */
    int inkLimit;            /* total ink, percent */
};
/* Plain, photo and envelope, in that order. */
const std::vector<MediaType> &mediaTypes();
/* The media a job prints on: Auto resolved for the plane count. */
const MediaType &mediaType(Media media, int planes);
/* A media named by its key, PPD choice or IPP keyword (any case; IPP
 * keywords may carry a suffix: "photographic-glossy"), or "auto"; nothing
 * for a name it does not know. */
std::optional<Media> parseMedia(const std::string &name);
constexpr int kMinInkLimit = 100, kMaxInkLimit = 400;
/* Grey density (log10 of 1 / reflectance) where black ink begins to replace
 * the grey component of a colour; lighter grays print in colour inks. */
constexpr double kBlackStartDensity = 0.3;

/* What a job asks of the formatter, in the units of the command line. */
struct JobSettings {
    int planes = 4;     /* 1, 3, 4 or 6 */
    int quality = 2;    /* 0, 2 or 4 (4: two printer columns per pixel) */
    int passClass = 1;  /* 0-5 */
    uint16_t top = 0;   /* rows of paper advance before each page's first swath */
    uint16_t left = 0;  /* printer column of the first pixel */
    bool feed = false;  /* feedFlag */
    uint32_t width = 0; /* pixels per row, before padding */
    Halftone halftone = Halftone::ErrorDiffusion;
    Media media = Media::Auto; /* what the page is printed on */
    int inkLimit = 0;          /* total ink, percent (kMinInkLimit..kMaxInkLimit); 0: the media's */
    std::string outputProfile; /* ICC output profile; empty: the default model */
    std::string linearisation; /* per-ink linearisation file; empty: none */
};

/* The total ink limit a job prints with, percent: its own, else its
 * media's. */
int inkLimitOf(const JobSettings &job);

/* Pages stay within this many rows, top offset included: one paper advance
 * may span a whole page and the printer takes no longer one. */
constexpr uint32_t kMaxAdvanceRows = FC_MAX_ADVANCE_ROWS;
/* Rows a page of the job may have: kMaxAdvanceRows less the top offset and
 * the head's reach (FCMaxPageRows), so every advance stays forward. */
uint32_t maxPageRows(const JobSettings &job);

/* Pixels per row the formatter receives: width rounded up to 16. */
uint32_t paddedWidth(uint32_t width);
/* Printer columns per pixel and bits per pixel in a plane row: 2 for
 * quality 4, else 1. */
int dataDepth(int quality);
/* Bytes of one plane row for the job: dataDepth * paddedWidth / 8. */
uint32_t bytesPerPlaneRow(const JobSettings &job);
/* Passes the formatter will make (1, 2 or 4) for passClass and quality. */
int passesFor(int passClass, int quality);
/* Largest left offset the job's width, planes and quality allow (-1 when
 * none): every swath, colour swaths' extra columns included, ends at or
 * before printer column 65534. */
int32_t maxLeftOffset(const JobSettings &job);
/* Check the settings; throws Error with a message for the user (a width
 * too wide names the widest allowed). */
void validate(const JobSettings &job);
/* Short name of plane p of a planeCount job: "cyan", "black", "light-cyan"
 * (inkKey of inkOfPlane), "?" for a plane the job does not have. */
const char *inkName(int planeCount, int plane);

/* -------------------------------------------------------------- separation */

/* Convert count pixels of one image row (channels 1 gray or 3 RGB, 8-bit
 * sRGB) into ink amounts, 0 none .. 255 full, one row of count bytes per
 * plane at ink[p] (planeCount rows), under the default printer model
 * (colour.h) and settings: linear-light colour reproduced by the inks, black
 * replacing the grey component from kBlackStartDensity on with the colours
 * under it removed, rich black in four planes, at most the default media's
 * ink limit, light and dark inks split by their densities in six planes.  The
 * same as Separator(JobSettings with planes = planeCount).separateRow. */
void separateRow(const uint8_t *pixels, int channels, uint32_t count, int planeCount,
                 uint8_t *const *ink);

/* As separateRow, from device ink values per pixel (channels 1: black;
 * 3: cyan, magenta, yellow; 4: those and black), for hosts whose raster is
 * already in device inks: black is kept as given (three or six planes fold
 * it into the colours), the ink limit applied, light and dark split. */
void separateInkRow(const uint8_t *inks, int channels, uint32_t count, int planeCount,
                    uint8_t *const *ink);

/* The separation of one job: its planes, ink limit, output profile and
 * linearisation file, and the input's ICC profile (Image::iccProfile; empty
 * for sRGB; one that is damaged or not for RGB or gray pixels is ignored).
 * Built once (it tabulates the conversion), then used for every row from
 * any thread.  Throws Error for a bad setting or file. */
class Separator {
  public:
    explicit Separator(const JobSettings &job, const std::vector<uint8_t> &inputProfile = {});
    ~Separator();
    Separator(const Separator &);
    Separator &operator=(const Separator &);

    int planes() const;
    /* As the free functions, for this job. */
    void separateRow(const uint8_t *pixels, int channels, uint32_t count,
                     uint8_t *const *ink) const;
    void separateInkRow(const uint8_t *inks, int channels, uint32_t count,
                        uint8_t *const *ink) const;

    struct Impl;

  private:
    std::shared_ptr<const Impl> impl_;
};

/* The output profile a print queue names: value is the queue's option (a
 * file name without directories, e.g. "plain-paper.icc"), looked up in dir.
 * Returns the path, or "" for an empty value or "none"; throws Error for a
 * value that is not a plain file name or a file that is not there. */
std::string queueOutputProfile(const std::string &value, const std::string &dir);

/* The calibration target: for every ink of a planeCount job a wedge of
 * solid patches at ink amounts 0, 16, 32 .. 255, labelled by position, one
 * row of patches per ink, at quality's resolution.  Halftone it as an ink
 * image (TestChart's way) and measure each patch's density for a
 * linearisation file. */
PlaneSet renderCalibrationChart(const JobSettings &job);
constexpr uint32_t kCalibrationChartWidth = 16 + 17 * 128; /* pixels, always */
/* The ink amounts of the chart's steps. */
const std::vector<int> &calibrationSteps();

/* ------------------------------------------------------------- halftoning */

/* Halftones one page, row by row, keeping its error state between rows.
 * Ink rows are pixels wide (at most the job's padded width); in the
 * double-resolution data mode each pixel becomes two bits, halftoned at the
 * doubled resolution.  Each plane lays its ink's share of dots.  Cyan,
 * magenta and yellow go first where the others are not (side by side in
 * ordered dither, less stacked in error diffusion); black, or in six planes
 * the light inks, overlap them as often as chance has it, as the printer
 * model of the separation assumes.  Ink 0 never makes a dot, ink 255 always
 * does.  Start a new PageHalftoner (or call reset) for every page. */
class PageHalftoner {
  public:
    explicit PageHalftoner(const JobSettings &job);
    ~PageHalftoner();
    PageHalftoner(const PageHalftoner &) = delete;
    PageHalftoner &operator=(const PageHalftoner &) = delete;

    /* Ink rows this halftoner takes: one per plane. */
    int inkRows() const;
    /* Bytes of the strip it fills: planes x bytesPerPlaneRow. */
    size_t stripBytes() const;

    /* Halftone the next row.  ink[p] holds pixels ink amounts for ink row p
     * (inkRows() rows); pixels past them are blank.  Fills strip. */
    void halftoneRow(const uint8_t *const *ink, uint32_t pixels, uint8_t *strip);

    /* Forget the error state and the row count, for a new page. */
    void reset();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

/* A halftoner for strips of planeCount planes of bitsPerRow bits, one ink
 * value per bit: the grid of the strip itself, whatever the data depth
 * (hosts whose raster is already at the printer's column pitch). */
std::unique_ptr<PageHalftoner> stripHalftoner(int planeCount, uint32_t bitsPerRow,
                                              Halftone halftone);

/* Separate and halftone a whole image for the job: rows = image height,
 * bitsPerRow = dataDepth * paddedWidth.  Columns past the job's width are
 * cut off; missing columns stay blank. */
PlaneSet halftoneImage(const Image &img, const JobSettings &job);

/* halftoneImage a row at a time: the rows of an image of imageWidth pixels
 * with channels colours (and the image's ICC profile), one after another
 * down a page, become the strips halftoneImage stores, byte for byte.  One
 * ImageStrips per page. */
class ImageStrips {
  public:
    ImageStrips(const JobSettings &job, uint32_t imageWidth, int channels,
                const std::vector<uint8_t> &iccProfile);
    ~ImageStrips();
    ImageStrips(const ImageStrips &) = delete;
    ImageStrips &operator=(const ImageStrips &) = delete;

    size_t stripBytes() const { return strip_.size(); }
    /* Separate and halftone the next row; the strip stays valid until the
     * next call. */
    const uint8_t *convert(const uint8_t *row);

  private:
    int channels_;
    uint32_t count_;
    PageHalftoner halftoner_;
    Separator separator_;
    std::vector<uint8_t> inkBytes_;
    std::vector<uint8_t *> ink_;
    std::vector<uint8_t> strip_;
};

/* ----------------------------------------------------------- raster lines */

/* How a raster's pixels hold their colours. */
enum class RasterColours {
    White, /* one channel, 0 (or bit 0) is black: W and sGray */
    Black, /* one channel of black ink, 255 (or bit 1) is full: K */
    Cmy,   /* cyan, magenta, yellow ink */
    Cmyk,  /* cyan, magenta, yellow, black ink */
    Rgb,   /* 8-bit red, green, blue light */
};

/* The layout of one raster line, decoded once per page (from a CUPS page
 * header by fchost_cups.h, or by hand). */
struct RasterFormat {
    RasterColours colours = RasterColours::White;
    int channels = 1;          /* colours per pixel: 1, 3 or 4 */
    int bitsPerColour = 8;     /* 1 or 8 */
    bool banded = false;       /* each colour's row in a band of its own */
    uint32_t width = 0;        /* pixels per line */
    uint32_t bytesPerLine = 0; /* bytes per line, bands included */
};

/* Turns raster lines of a page into strips for a job: pixels [first,
 * first + count) of each line become strip bits 0 .. count - 1, count being
 * the line's remaining pixels cut to the strip's width (the raster is at the
 * printer's column pitch: at quality 4 two raster pixels make one formatter
 * pixel).  Bits past count stay blank.
 *   - 1-bit lines with one colour per plane (K or W on one plane, CMY on
 *     three, CMYK on four) are copied, a word at a time;
 *   - everything else is separated into the job's planes (a Separator for
 *     the job) and halftoned on the strip's grid with the job's
 *     halftone method; 1-bit colours count as ink 0 or 255.
 * One LineConverter per page: the halftoner's error state runs down it. */
class LineConverter {
  public:
    LineConverter(const RasterFormat &format, const JobSettings &job, uint32_t first = 0);
    ~LineConverter();
    LineConverter(const LineConverter &) = delete;
    LineConverter &operator=(const LineConverter &) = delete;

    size_t stripBytes() const { return strip_.size(); }
    /* Bits of one plane row in the strip: dataDepth * paddedWidth. */
    uint32_t stripBits() const { return stripBits_; }
    /* Pixels of each line that reach the strip. */
    uint32_t pixels() const { return count_; }
    /* Convert one line of bytesPerLine bytes.  The strip stays valid until
     * the next call and may be changed by the formatter. */
    uint8_t *convert(const uint8_t *line);

  private:
    void copyBits(const uint8_t *line);
    void convertInk(const uint8_t *line);
    void separate(const uint8_t *pixels);

    RasterFormat format_;
    int planes_ = 1;
    uint32_t first_ = 0;
    uint32_t count_ = 0;
    uint32_t stripBits_ = 0;
    uint32_t planeBytes_ = 0;
    bool copies_ = false;
    std::vector<uint8_t> strip_;
    std::vector<uint8_t> pixels_;   /* one line as 8-bit chunky pixels */
    std::vector<uint8_t> lastLine_; /* the pixels ink_ was separated from */
    std::vector<uint8_t> inkBytes_;
    std::vector<uint8_t *> ink_;
    std::unique_ptr<PageHalftoner> halftoner_;
    std::unique_ptr<Separator> separator_; /* the job's ink limit, profile, linearisation */
};

/* ------------------------------------------------------------- test chart */

/* Ink amounts of the built-in test chart: solid and graded patches of every
 * ink, fine lines in both directions, a rule every 100 rows (except in the
 * blank band), solid edges at odd byte offsets and a blank band long enough
 * for the formatter to feed over it. */
constexpr uint32_t kTestChartWidth = 1280; /* when the job gives none */
class TestChart {
  public:
    TestChart(int planeCount, uint32_t width);
    static constexpr uint32_t kRows = 900;
    uint32_t rows() const { return kRows; }
    /* Ink rows per chart row: one per plane. */
    int inkRows() const;
    /* Fill ink[r] (width bytes each, inkRows() rows) with row y. */
    void inkRow(uint32_t y, uint8_t *const *ink) const;

  private:
    int planes_;
    uint32_t width_;
};

/* Halftone the chart for the job (at the job's width, kTestChartWidth when
 * it gives none). */
PlaneSet renderTestChart(const JobSettings &job);

/* -------------------------------------------------------------- formatter */

/* Where the command stream goes: called once per printer command; return
 * false when the bytes could not be written. */
using Sink = std::function<bool(const uint8_t *bytes, size_t count)>;

/* Dots laid per plane. */
struct InkReport {
    int planes = 0;
    uint64_t dots[6] = {};
};

/* The tight byte range [begin, end) of a strip that holds every dot of every
 * plane; begin == end == 0 when the row holds none. */
struct ByteRange {
    int32_t begin = 0;
    int32_t end = 0;
    bool empty() const { return begin >= end; }
};
ByteRange inkRange(const uint8_t *strip, int planes, uint32_t bytesPerRow);

/* Drives the formatter library for one document and sends its output to a
 * sink.  Calls into the library are serialised process-wide, so several
 * Formatters may live on different threads.  The library's result codes
 * become Error; a sink failure is remembered and reported by ok() and by
 * endDoc (further output is dropped). */
class Formatter {
  public:
    Formatter(const JobSettings &job, Sink sink);
    ~Formatter(); /* ends an open document without printing */
    Formatter(const Formatter &) = delete;
    Formatter &operator=(const Formatter &) = delete;

    void startDoc();
    /* Start a page; job settings that may change between pages (quality,
     * passClass, top, left, feed) are taken from job when given. */
    void startPage();
    void startPage(const JobSettings &job);
    /* Hand over row y of the page (rows strictly increasing); strip holds
     * planes x bytesPerPlaneRow bytes and may be changed by the library
     * outside the ink range.  Rows without ink are not passed.  Returns
     * whether the row was passed. */
    bool outputRow(int32_t y, uint8_t *strip);
    /* Feed every row of a page set (startPage/outputRow.../endPage). */
    void outputPage(const PlaneSet &page);
    /* Print what is buffered and eject. */
    void endPage();
    /* Close the document; throws Error when the sink failed. */
    void endDoc();

    /* Dots laid since the last call (FCGetInkUsage). */
    InkReport takeInkUsage();
    /* Passes of the current page (after startPage): 1, 2 or 4. */
    int passes() const;
    /* Rows passed to the library so far, over all pages. */
    uint64_t rowsPassed() const { return rowsPassed_; }

    /* Eject a page, move the carrier to the cartridge installation
     * position, or home; these work with or without an open document. */
    void ejectPage();
    void installCartridge();
    void sendCartridgeHome();

    bool ok() const { return sinkOk_; }

    /* Used by the library's write callback. */
    void deliver(const uint8_t *bytes, size_t count);

  private:
    void fillJob(const JobSettings &job);

    JobSettings settings_;
    Sink sink_;
    FCJob job_{};
    uint32_t cookie_ = 0;
    bool docOpen_ = false;
    bool pageOpen_ = false;
    bool sinkOk_ = true;
    int32_t lastRow_ = -1;
    uint64_t rowsPassed_ = 0;
};

/*
 * The job model every front end uses: the pages of one print job, each with
 * its own settings, through one sink.
 *
 *     PrintJob job(sink);
 *     for each page:
 *         job.startPage(settings);          // settings of this page
 *         LineConverter lines(format, settings);
 *         for each raster line y: job.outputRow(y, lines.convert(line));
 *         job.endPage();  job.takeInkUsage();
 *     job.end();
 *
 * The formatter sizes a document's buffers for its plane count, padded
 * width and data depth, so startPage opens the document on the first page
 * and a new one whenever a page differs in any of them; the printer sees
 * nothing of this (opening and closing a document sends no command).  The
 * other settings (pass class, offsets, feed) take effect page by page.
 */
class PrintJob {
  public:
    explicit PrintJob(Sink sink);
    ~PrintJob(); /* ends an open document without printing */
    PrintJob(const PrintJob &) = delete;
    PrintJob &operator=(const PrintJob &) = delete;

    /* Start a page; throws Error for settings validate refuses. */
    void startPage(const JobSettings &job);
    /* As Formatter::outputRow. */
    bool outputRow(int32_t y, uint8_t *strip);
    /* Print what is buffered and eject. */
    void endPage();
    /* startPage(job), every row of a page set with ink, endPage. */
    void outputPage(const JobSettings &job, const PlaneSet &page);
    /* Drop the open document and everything buffered, sending nothing. */
    void abandon();
    /* Close the document; throws Error when the sink failed. */
    void end();

    /* Dots laid since the last call. */
    InkReport takeInkUsage();
    /* Passes of the current page. */
    int passes() const;
    /* Documents opened so far (a new one for every change of shape). */
    int documents() const { return documents_; }
    /* Rows passed to the library so far, over all pages. */
    uint64_t rowsPassed() const
    {
        return rowsBefore_ + (formatter_ ? formatter_->rowsPassed() : 0);
    }
    bool ok() const { return sinkOk_ && (!formatter_ || formatter_->ok()); }

  private:
    bool sameShape(const JobSettings &job) const;

    Sink sink_;
    std::unique_ptr<Formatter> formatter_;
    JobSettings shape_;
    bool sinkOk_ = true;
    int documents_ = 0;
    uint64_t rowsBefore_ = 0; /* rows passed in documents closed */
};

/* Format whole pages into a byte vector (handy for tests and previews). */
std::vector<uint8_t> formatPages(const JobSettings &job, const std::vector<PlaneSet> &pages,
                                 InkReport *ink = nullptr);

} // namespace fchost

#endif /* FCHOST_H */
