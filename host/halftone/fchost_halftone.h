/*
 * fchost_halftone.h - the halftone room: ink rows to bit rows, page by
 * page (PageHalftoner), images separated and halftoned whole or a row at a
 * time, and the built-in charts (the test chart, the calibration target).
 */
#ifndef FCHOST_HALFTONE_H
#define FCHOST_HALFTONE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fchost_colour.h"
#include "fchost_image.h"
#include "fchost_job.h"

namespace fchost {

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

/* ---------------------------------------------------------------- charts */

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

/* The calibration target: for every ink of a planeCount job a wedge of
 * solid patches at ink amounts 0, 16, 32 .. 255, labelled by position, one
 * row of patches per ink, at quality's resolution.  Halftone it as an ink
 * image (TestChart's way) and measure each patch's density for a
 * linearisation file. */
PlaneSet renderCalibrationChart(const JobSettings &job);
constexpr uint32_t kCalibrationChartWidth = 16 + 17 * 128; /* pixels, always */
/* The ink amounts of the chart's steps. */
const std::vector<int> &calibrationSteps();

} // namespace fchost

#endif /* FCHOST_HALFTONE_H */
