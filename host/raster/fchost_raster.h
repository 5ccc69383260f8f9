/*
 * fchost_raster.h - the raster room: a host's raster lines (CUPS, PAPPL or
 * by hand) into strips of the job's planes, copied or separated and
 * halftoned.  CUPS and PAPPL page headers are read by fchost_cups.h.
 */
#ifndef FCHOST_RASTER_H
#define FCHOST_RASTER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fchost_colour.h"
#include "fchost_halftone.h"
#include "fchost_job.h"

namespace fchost {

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
    std::vector<uint8_t> shifted_;  /* 1-bit chunky planes of a window starting mid-byte */
    std::vector<uint8_t> pixels_;   /* one line as 8-bit chunky pixels */
    std::vector<uint8_t> lastLine_; /* the pixels ink_ was separated from */
    std::vector<uint8_t> inkBytes_;
    std::vector<uint8_t *> ink_;
    std::unique_ptr<PageHalftoner> halftoner_;
    std::unique_ptr<Separator> separator_; /* the job's ink limit, profile, linearisation */
};

} // namespace fchost

#endif /* FCHOST_RASTER_H */
