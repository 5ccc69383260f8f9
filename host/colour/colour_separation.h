// colour_separation.h - inside the host library: inverting the printer
// model, the interpolation tables of the separation, input and output
// profiles, and per-ink tone curves.
#ifndef FCHOST_COLOUR_SEPARATION_H
#define FCHOST_COLOUR_SEPARATION_H

#include "colour.h"
#include "fchost_colour.h"
#include "fchost_image.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fchost::colour {

// What the model inversion needs to know.
struct InkModel {
    int planes = 4;
    PrinterModel printer;
    double inkLimit = 2.8;                  // total coverage, 1 = one solid ink
    double blackStart = kBlackStartDensity; // grey density where black begins
    // Six planes: how a light ink and its dark ink overlap, from laid apart
    // (0; overlapping only where together they cover the paper) to random
    // (1).  The halftoner lays them on unrelated masks: random.
    double pairOverlap = 1.0;
};

using Coverage = std::array<double, 6>; // per plane, 0..1

// Coverage of each plane that prints the linear-light sRGB colour rgb (each
// 0..1) under the model: colour inks per third, black replacing the grey
// component past the black start, the colours under it removed, all within
// the ink limit; light and dark inks split by their densities.
Coverage coverageForColour(const InkModel &model, const double rgb[3]);

// Coverage from device ink amounts (0..1; cyan, magenta, yellow and, when
// hasBlack, black), for hosts that separated already: black is kept as
// given (or folded into the colours without a black plane), light and dark
// split as above, the ink limit applied.
Coverage coverageForInks(const InkModel &model, const double inks[4], bool hasBlack);

// Scale the colour inks (all inks but black) so the total keeps within
// the limit.
void limitInk(const InkModel &model, Coverage &c);

// Per-ink tone curves: coverage 0..1 to the ink amount 0..255 that gives
// it.  Identity in the default model (its dot spread keeps the area).
struct ToneCurves {
    // 4096 entries per plane, coverage i / 4095; empty: identity.
    std::vector<std::array<float, 4096>> curves;
    double apply(int plane, double coverage) const;
};

// A linearisation file (calibration.cpp describes it) as tone curves for
// the planes of a planeCount job; throws Error naming the file and line.
ToneCurves parseLinearisation(const std::string &text, const std::string &name, int planes);
ToneCurves readLinearisation(const std::string &path, int planes);

// A 3-D interpolation table over 8-bit inputs: 33 nodes per axis holding
// up to six ink amounts; tetrahedral interpolation in fixed point.
class InkTable {
  public:
    static constexpr int kNodes = 17;
    // Fill every node from f(r, g, b) with r, g, b the node's input values
    // (0..255, fractional between codes) giving ink amounts 0..255.
    InkTable(int planes, const std::function<void(const double in[3], double ink[6])> &f);
    int planes() const { return planes_; }
    // count pixels of 3 channels to planes rows of ink.
    void lookupRow(const uint8_t *pixels, uint32_t count, uint8_t *const *ink) const;
    // The reference lookup of one pixel, ink[planes].
    void lookup(const uint8_t px[3], uint8_t *ink) const;

  private:
    int planes_;
    // Node n of lane group g at nodes_[n * groups + g]: four 16-bit lanes.
    std::vector<uint64_t> nodes_;
    int groups_;
    std::array<uint32_t, 256> axis_[3]; // node offset << 9 | weight (0..256)
    uint64_t id_;                       // this table's number among the process's (from 1)
};

// A gray table: 256 entries of up to six ink amounts.
struct GrayTable {
    int planes = 0;
    std::vector<std::array<uint8_t, 6>> ink; // 256
    void lookupRow(const uint8_t *pixels, uint32_t count, uint8_t *const *out) const;
};

// Colour conversion through ICC profiles (LittleCMS).  An input profile
// turns 8-bit RGB or gray into linear-light sRGB; an output profile turns
// linear-light sRGB into device inks for the planes.
class IccInput {
  public:
    // bytes: an RGB or gray ICC profile; throws Error naming what for a
    // profile that is damaged or of another colour space.
    IccInput(const std::vector<uint8_t> &bytes, const std::string &what);
    ~IccInput();
    IccInput(const IccInput &) = delete;
    IccInput &operator=(const IccInput &) = delete;
    int channels() const { return channels_; }
    // n pixels of channels() doubles 0..1 (encoded) to n linear sRGB triples.
    void toLinearRgb(const double *in, double *rgb, size_t n) const;

  private:
    void *transform_ = nullptr;
    int channels_ = 3;
};

class IccOutput {
  public:
    // The printer's output profile (CMYK for four planes, CMY for three or
    // six, gray for one); throws Error naming path.
    IccOutput(const std::vector<uint8_t> &bytes, int planes, const std::string &path);
    ~IccOutput();
    IccOutput(const IccOutput &) = delete;
    IccOutput &operator=(const IccOutput &) = delete;
    // n linear sRGB triples to n sets of device ink amounts 0..1 (4 per
    // pixel: cyan, magenta, yellow, black; black for a gray profile).
    void toInks(const double *rgb, double *inks, size_t n) const;
    // Whether toInks fills the black slot: CMYK and gray profiles.
    bool hasBlack() const { return channels_ == 4 || channels_ == 1; }
    int channels() const { return channels_; }

  private:
    void *transform_ = nullptr;
    int channels_ = 4;
};

} // namespace fchost::colour

#endif
