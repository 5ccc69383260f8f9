/*
 * quality.h - print quality of bit planes under the default printer model
 * (see host/colour.h), scored the way halftoned prints are: S-CIELAB colour
 * difference after the eye's spatial filter, tone error on flat patches,
 * graininess and start-up delay.
 *
 * The pipeline for one page of planes:
 *
 *   render   every dot fills its cell of the printer grid and is spread by
 *            the model's Gaussian; per point the inks mix by Demichel in
 *            each third of the spectrum; the reflectance is averaged back
 *            to one value per 300 dpi pixel (linear-light sRGB);
 *   filter   print and target go to the opponent space of S-CIELAB and
 *            through its filters for the viewing distance (30 cm), then to
 *            CIELAB;
 *   score    mean Delta E*ab over the image; for each flat patch the
 *            Delta E*ab of its mean colour (tone), the RMS Delta E*ab of its
 *            filtered pixels around their mean (grain) and the rows before
 *            its first dot (start-up delay).
 *
 * Images are 300 dpi pixels, sRGB.  Planes come from fchost (halftoneImage
 * or PageHalftoner); at quality 4 each pixel is two bits across.
 */
#ifndef FC_QUALITY_H
#define FC_QUALITY_H

#include "colour.h"
#include "fchost.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fcquality {

struct Rect {
    uint32_t x = 0, y = 0, w = 0, h = 0;
};

/* A flat patch of a test image. */
struct Patch {
    std::string name;
    Rect rect;
    bool gray = false; /* neutral; else a colour patch */
};

struct TestImage {
    std::string name;
    fchost::Image image; /* RGB, 300 dpi */
    std::vector<Patch> patches;
};

/* The generated test images, all deterministic:
 *   gray-ramp      white to black across the page;
 *   gray-patches   flat grays from 1 % to 80 % (sRGB 252 .. 51), the
 *                  lightest named "gray-1%", "gray-2%", "gray-5%";
 *   colour-patches primaries at mid saturation, skin tones, pastels;
 *   gradient       hue across, white through full colour to dark down;
 *   photo          a synthetic landscape with a face, fine texture and
 *                  lines of black and white text;
 *   spheres        saturated red, green and blue spheres lit from one
 *                  side, every shade from full colour down to black. */
TestImage grayRamp();
TestImage grayPatches();
TestImage colourPatches();
TestImage gradient();
TestImage photo();
TestImage spheres();
std::vector<TestImage> testImages();

/* Reflectance of a printed page: linear-light sRGB per 300 dpi pixel. */
struct Print {
    uint32_t width = 0, height = 0;
    std::vector<float> rgb; /* width x height x 3 */
};

/* Render planes (planeCount from the set) printed at quality, cut to
 * width x height pixels. */
Print render(const fchost::PlaneSet &planes, int quality, uint32_t width, uint32_t height,
             const fchost::PrinterModel &model = {});
/* The target: an image decoded from sRGB. */
Print target(const fchost::Image &img);

/* A print as an 8-bit sRGB image, for looking at. */
fchost::Image toImage(const Print &print);

/* S-CIELAB: the print filtered for viewing at viewingCm, as CIELAB per
 * pixel (width x height). */
std::vector<fchost::Lab> scielab(const Print &print, double viewingCm = 30.0);

struct PatchScore {
    std::string name;
    bool gray = false;
    fchost::Lab target, printed; /* mean colours */
    double tone = 0;             /* Delta E*ab of the mean colour */
    double grain = 0;            /* RMS S-CIELAB Delta E*ab around the mean */
    uint32_t startupRows = 0;    /* rows before the first dot (height if none) */
};

struct Score {
    double meanDeltaE = 0; /* S-CIELAB, over the whole image */
    std::vector<PatchScore> patches;

    /* Mean and largest tone error over gray (gray true) or colour patches;
     * 0 when there are none. */
    double meanTone(bool gray) const;
    double maxTone(bool gray) const;
    /* Mean grain over gray or colour patches. */
    double meanGrain(bool gray) const;
    /* The patch of that name, or nullptr. */
    const PatchScore *patch(const std::string &name) const;
};

/* Score planes printed at quality against the test image. */
Score score(const TestImage &test, const fchost::PlaneSet &planes, int quality,
            const fchost::PrinterModel &model = {});
/* Halftone the test image for the job (fchost::halftoneImage) and score it. */
Score scoreJob(const TestImage &test, const fchost::JobSettings &job);

/* The yardsticks of the halftoner, on the job's own separation (the same
 * inks): textbook serpentine Floyd-Steinberg (7, 3, 5, 1 sixteenths,
 * threshold at half, every plane on its own), and the inks printed without
 * halftoning (each plane's amount a uniform coverage of its pixel, the
 * inks mixed by Demichel).  halftoneError is the mean S-CIELAB Delta E*ab
 * between planes halftoned for the job and that unhalftoned print: the
 * error the halftoning alone adds. */
fchost::PlaneSet floydSteinberg(const fchost::Image &img, const fchost::JobSettings &job);
Print contone(const fchost::Image &img, const fchost::JobSettings &job,
              const fchost::PrinterModel &model = {});
double halftoneError(const TestImage &test, const fchost::PlaneSet &planes,
                     const fchost::JobSettings &job);

/* Rows of a patch before its first dot in any plane (rect.h if none). */
uint32_t startupRows(const fchost::PlaneSet &planes, int quality, const Rect &rect);

} // namespace fcquality

#endif /* FC_QUALITY_H */
