/*
 * fchost_job.h - the job room: what a job
 * asks (settings, media, widths and passes), its bit planes and their PBM
 * files, and the formatter library driven page by page through a sink
 * (Formatter, PrintJob).  The inks and their ledger are in fcink.h.
 *
 * Bit rows: the first pixel is the most significant bit of the first byte,
 * 1 means a dot.  A strip holds planeCount plane rows of bytesPerRow bytes,
 * plane 0 first, exactly what FCOutputStrip takes.
 *
 * Plane order: 1 plane: black.  3 planes: cyan, magenta, yellow.
 * 4 planes: cyan, magenta, yellow, black.  6 planes: cyan, magenta, yellow,
 * then light cyan, light magenta, light yellow (the second colour group).
 */
#ifndef FCHOST_JOB_H
#define FCHOST_JOB_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fc.h"
#include "fc_limits.h"
#include "fcerror.h"

namespace fchost {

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

#endif /* FCHOST_JOB_H */
