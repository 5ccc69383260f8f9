// Rendering planes under the printer model, S-CIELAB and the scores.
#include "quality.h"

#include <algorithm>
#include <cmath>

namespace fcquality {
namespace {

// Each pixel becomes a 4 x 4 block of points, so a field holds 16 floats per pixel. The value has
// to be a multiple of every data depth, since coverage() divides it by the depth to get a whole
// number of points per bit.
constexpr int kSub = 4; // render points per 300 dpi pixel, each way

// A discrete Gaussian exp(-x^2 / (2 sigma^2)) over [-radius, radius], summing to 1.
std::vector<float> gaussian(double sigma, int radius)
{
    // The odd length puts the centre at index radius and lets convolve() recover the radius as
    // size / 2: radius 1 gives 3 weights, and 3 / 2 is 1 again.
    std::vector<float> k(size_t(2 * radius + 1));
    double sum = 0;
    for (int i = -radius; i <= radius; ++i)
        sum += k[size_t(i + radius)] = float(std::exp(-0.5 * i * i / (sigma * sigma)));
    // Dividing by the sum of the truncated samples makes up for the tails cut off at the radius,
    // so a flat field keeps its value.
    for (float &v : k)
        v = float(v / sum);
    return k;
}

// Separable convolution of a w x h field.  Outside the field counts as
// zero (zeroOutside) or as the nearest edge value.
void convolve(std::vector<float> &field, uint32_t w, uint32_t h, const std::vector<float> &k,
              bool zeroOutside)
{
    const int r = int(k.size() / 2);
    std::vector<float> tmp(field.size());
    // Reads sample i of a line of n, where stride is 1 along a row and w down a column, so both
    // passes share the same edge handling.
    auto at = [&](const float *line, int i, int n, int stride) -> float {
        if (i < 0 || i >= n) {
            if (zeroOutside)
                return 0.0f;
            i = std::clamp(i, 0, n - 1);
        }
        return line[size_t(i) * stride];
    };
    for (uint32_t y = 0; y < h; ++y) {
        const float *in = field.data() + size_t(y) * w;
        float *out = tmp.data() + size_t(y) * w;
        for (int x = 0; x < int(w); ++x) {
            float s = 0;
            // Where the whole kernel fits, the edge test is skipped. With w = 10 and r = 3 that
            // holds for x = 3 to 6; the other pixels go through at().
            if (x >= r && x + r < int(w))
                for (int i = -r; i <= r; ++i)
                    s += k[size_t(i + r)] * in[x + i];
            else
                for (int i = -r; i <= r; ++i)
                    s += k[size_t(i + r)] * at(in, x + i, int(w), 1);
            out[x] = s;
        }
    }
    // The column pass reads the row-filtered copy in tmp and writes back to field, so no sum picks
    // up a value that this pass has already replaced.
    for (uint32_t y = 0; y < h; ++y) {
        float *out = field.data() + size_t(y) * w;
        const bool inside = int(y) >= r && int(y) + r < int(h);
        for (uint32_t x = 0; x < w; ++x) {
            const float *col = tmp.data() + x;
            float s = 0;
            if (inside)
                for (int i = -r; i <= r; ++i)
                    s += k[size_t(i + r)] * col[size_t(int(y) + i) * w];
            else
                for (int i = -r; i <= r; ++i)
                    s += k[size_t(i + r)] * at(col, int(y) + i, int(h), int(w));
            out[x] = s;
        }
    }
}

// Coverage of one plane at the render points: 1 inside a dot's cell, then
// spread by the dot Gaussian.
std::vector<float> coverage(const fchost::PlaneSet &planes, int plane, int depth, uint32_t width,
                            uint32_t height, const std::vector<float> &spread)
{
    const uint32_t sw = width * kSub, sh = height * kSub;
    // Comes to 4 points at depth 1 and 2 points at depth 2. Down the page a dot fills all kSub
    // lines at either depth.
    const int across = kSub / depth; // render points per bit across
    std::vector<float> field(size_t(sw) * sh, 0.0f);
    // The planes may be shorter, narrower or wider than the requested page. Clipping both ways
    // keeps the fill inside the field, and points without plane data stay at zero, meaning no ink.
    const uint32_t rows = std::min(height, planes.rows);
    const uint32_t bits = std::min(width * uint32_t(depth), planes.bitsPerRow);
    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t j = 0; j < bits; ++j) {
            if (!planes.dot(plane, j, y))
                continue;
            for (int dy = 0; dy < kSub; ++dy) {
                float *line = field.data() + size_t(y * kSub + dy) * sw + size_t(j) * across;
                std::fill(line, line + across, 1.0f);
            }
        }
    // Zero outside means that no ink spreads in from beyond the page.
    convolve(field, sw, sh, spread, true);
    return field;
}

// S-CIELAB opponent space (Poirson-Wandell) from XYZ.
constexpr double kOpponent[3][3] = {
    {0.279, 0.720, -0.107}, {-0.449, 0.290, -0.077}, {0.086, -0.590, 0.501}};

// Inverse by cofactors over the determinant, which must not be zero. For kOpponent, the matrix
// scielab() passes, it is about 0.159.
void invert3(const double m[3][3], double out[3][3])
{
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // Taking the other two rows and columns in cyclic order builds the cofactor's sign
            // into the difference. For i = 0, j = 1 it gives m[2][1] * m[0][2] - m[2][2] *
            // m[0][1], with no separate sign flip.
            const int a = (j + 1) % 3, b = (j + 2) % 3, c = (i + 1) % 3, d = (i + 2) % 3;
            out[i][j] = (m[a][c] * m[b][d] - m[a][d] * m[b][c]) / det;
        }
}

// The filters of the three opponent channels: weighted sums of Gaussians
// exp(-(x^2 + y^2) / s^2), spreads in degrees of visual angle.
struct Term {
    double weight, spread;
};
// The weights of each channel add up to 1, so filtering leaves a flat colour unchanged. The
// negative third weight of the first channel subtracts a wide surround.
const std::vector<Term> kChannelTerms[3] = {
    {{1.00327, 0.0500}, {0.114416, 0.2250}, {-0.117686, 7.0000}},
    {{0.616725, 0.0685}, {0.383275, 0.8260}},
    {{0.567885, 0.0920}, {0.432115, 0.6451}},
};

// Trims the same margin from all four sides, limited so that at least one pixel remains: a 5 x 20
// rectangle shrunk by 4 loses only 2 per side and becomes 1 x 16. The sides must be at least 1,
// because r.w - 1 is unsigned.
Rect shrink(const Rect &r, uint32_t by)
{
    by = std::min({by, (r.w - 1) / 2, (r.h - 1) / 2});
    return {r.x + by, r.y + by, r.w - 2 * by, r.h - 2 * by};
}

// Averages in linear light and converts once at the end. Lab is not linear in light, so averaging
// the Lab values of dots and paper would give a different colour from the one they blend to. The
// rectangle must lie within the print.
fchost::Lab meanLab(const Print &p, const Rect &r)
{
    double sum[3] = {};
    for (uint32_t y = r.y; y < r.y + r.h; ++y)
        for (uint32_t x = r.x; x < r.x + r.w; ++x)
            for (int c = 0; c < 3; ++c)
                sum[c] += p.rgb[(size_t(y) * p.width + x) * 3 + c];
    const double n = double(r.w) * r.h;
    return fchost::linearRgbToLab(sum[0] / n, sum[1] / n, sum[2] / n);
}

// Takes the mean Lab in a first pass and the root mean square distance from it in a second. A
// perfectly even area gives 0, and slow drifts across the rectangle count as well as fine noise.
double grainOf(const std::vector<fchost::Lab> &lab, uint32_t width, const Rect &r)
{
    fchost::Lab mean;
    for (uint32_t y = r.y; y < r.y + r.h; ++y)
        for (uint32_t x = r.x; x < r.x + r.w; ++x) {
            const fchost::Lab &v = lab[size_t(y) * width + x];
            mean.l += v.l, mean.a += v.a, mean.b += v.b;
        }
    const double n = double(r.w) * r.h;
    mean.l /= n, mean.a /= n, mean.b /= n;
    double sq = 0;
    for (uint32_t y = r.y; y < r.y + r.h; ++y)
        for (uint32_t x = r.x; x < r.x + r.w; ++x) {
            const double d = fchost::deltaE76(lab[size_t(y) * width + x], mean);
            sq += d * d;
        }
    return std::sqrt(sq / n);
}

// The width that one degree covers at the viewing distance, in pixels. At 30 cm it is 2 * 300 *
// tan(0.5 degrees) = 5.24 mm, which at 300 dpi makes about 61.8 pixels.
double pixelsPerDegree(double dpi, double viewingCm)
{
    const double mm = 2.0 * viewingCm * 10.0 * std::tan(0.5 * M_PI / 180.0);
    return mm * dpi / 25.4;
}

} // namespace

Print render(const fchost::PlaneSet &planes, int quality, uint32_t width, uint32_t height,
             const fchost::PrinterModel &model)
{
    const int depth = fchost::dataDepth(quality);
    const uint32_t sw = width * kSub, sh = height * kSub;
    // Distance between render points in micrometres, used to turn the model's dot sigma into
    // points. At 300 dpi it is 25400 / 300 / 4, about 21.2.
    const double pitchUm = 25400.0 / model.dpi / kSub;
    const double sigma = model.dotSigmaUm / pitchUm;
    const std::vector<float> spread = gaussian(sigma, std::max(1, int(std::ceil(3 * sigma))));

    // Reflectance in each third at every render point, Demichel: a product
    // over the inks absorbing there.
    std::vector<float> band[3];
    // Starts at 1, unprinted paper that reflects everything; each ink then multiplies its share
    // away.
    for (auto &b : band)
        b.assign(size_t(sw) * sh, 1.0f);
    for (int p = 0; p < planes.planes; ++p) {
        // A plane without dots would multiply by 1 everywhere, so skipping it only saves the
        // convolution.
        if (planes.countDots(p) == 0)
            continue;
        const std::vector<float> cov = coverage(planes, p, depth, width, height, spread);
        // The share of light a full covering of this ink takes away. With a transmittance of 0.2
        // and coverage 0.5, the point is multiplied by 1 - 0.8 * 0.5 = 0.6 in each band the ink
        // absorbs.
        const float absorb = float(1.0 - model.transmittance(planes.planes, p));
        const unsigned bands = fchost::inkBands(planes.planes, p);
        for (int b = 0; b < 3; ++b)
            if (bands & (1u << b))
                for (size_t i = 0; i < cov.size(); ++i)
                    band[b][i] *= 1.0f - absorb * cov[i];
    }

    Print out;
    out.width = width;
    out.height = height;
    out.rgb.assign(size_t(width) * height * 3, 0.0f);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (int b = 0; b < 3; ++b) {
                // Averages the 16 points of the pixel. The values are linear reflectances, so the
                // plain mean is the light the pixel sends back.
                double s = 0;
                for (int dy = 0; dy < kSub; ++dy) {
                    const float *line = band[b].data() + size_t(y * kSub + dy) * sw + x * kSub;
                    for (int dx = 0; dx < kSub; ++dx)
                        s += line[dx];
                }
                out.rgb[(size_t(y) * width + x) * 3 + b] = float(s / (kSub * kSub));
            }
    return out;
}

Print target(const fchost::Image &img)
{
    const float *decode = fchost::srgbDecodeTable();
    Print out;
    out.width = img.width;
    out.height = img.height;
    out.rgb.resize(size_t(img.width) * img.height * 3);
    for (uint32_t y = 0; y < img.height; ++y) {
        // An image without three channels has its first sample copied to red, green and blue.
        const uint8_t *row = img.row(y);
        for (uint32_t x = 0; x < img.width; ++x)
            for (int c = 0; c < 3; ++c)
                out.rgb[(size_t(y) * img.width + x) * 3 + c] =
                    decode[row[size_t(x) * img.channels + (img.channels == 3 ? c : 0)]];
    }
    return out;
}

fchost::Image toImage(const Print &print)
{
    fchost::Image img;
    img.width = print.width;
    img.height = print.height;
    img.channels = 3;
    img.pixels.resize(print.rgb.size());
    // Rounds to the nearest level instead of truncating. The cast needs linearToSrgb to return
    // values from 0 to 1.
    for (size_t i = 0; i < print.rgb.size(); ++i)
        img.pixels[i] = uint8_t(std::lround(255 * fchost::linearToSrgb(print.rgb[i])));
    return img;
}

std::vector<fchost::Lab> scielab(const Print &print, double viewingCm)
{
    const uint32_t w = print.width, h = print.height;
    const size_t n = size_t(w) * h;
    // Fixed at 300 because a Print holds one value per 300 dpi pixel, whatever the render grid
    // was.
    const double ppd = pixelsPerDegree(300.0, viewingCm);
    const int widest = std::max(1, int(std::ceil(ppd / 2))); // filters span one degree

    std::vector<float> opp[3];
    for (auto &o : opp)
        o.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const fchost::Xyz c =
            fchost::linearRgbToXyz(print.rgb[3 * i], print.rgb[3 * i + 1], print.rgb[3 * i + 2]);
        for (int k = 0; k < 3; ++k)
            opp[k][i] =
                float(kOpponent[k][0] * c.x + kOpponent[k][1] * c.y + kOpponent[k][2] * c.z);
    }
    for (int k = 0; k < 3; ++k) {
        // Every term filters a fresh copy of the unfiltered channel, because convolve() works in
        // place. The channel is replaced only once all its terms are summed.
        std::vector<float> sum(n, 0.0f);
        for (const Term &t : kChannelTerms[k]) {
            const double s = t.spread * ppd; // exp(-x^2 / s^2): sigma s / sqrt 2
            const double sigma = s / std::sqrt(2.0);
            // At 30 cm the 0.05 degree term has sigma 2.19 pixels and radius 9. The 7 degree term
            // has sigma of about 306 and is cut at 31, which leaves an almost flat window;
            // gaussian() normalises after the cut, so its weight still holds.
            const int radius = std::min(widest, std::max(1, int(std::ceil(4 * sigma))));
            std::vector<float> f = opp[k];
            // Repeating the edge value keeps the image border from being darkened, as zeros
            // outside would do.
            convolve(f, w, h, gaussian(sigma, radius), false);
            for (size_t i = 0; i < n; ++i)
                sum[i] += float(t.weight) * f[i];
        }
        opp[k] = std::move(sum);
    }
    double back[3][3];
    invert3(kOpponent, back);
    std::vector<fchost::Lab> lab(n);
    for (size_t i = 0; i < n; ++i) {
        fchost::Xyz c;
        c.x = back[0][0] * opp[0][i] + back[0][1] * opp[1][i] + back[0][2] * opp[2][i];
        c.y = back[1][0] * opp[0][i] + back[1][1] * opp[1][i] + back[1][2] * opp[2][i];
        c.z = back[2][0] * opp[0][i] + back[2][1] * opp[1][i] + back[2][2] * opp[2][i];
        lab[i] = fchost::xyzToLab(c);
    }
    return lab;
}

// Scans the patch from its top row down across all planes, so the result counts from the patch's
// own top and not from the page's.
uint32_t startupRows(const fchost::PlaneSet &planes, int quality, const Rect &rect)
{
    const uint32_t depth = uint32_t(fchost::dataDepth(quality));
    // Patch coordinates are pixels and planes are addressed in bits: at depth 2, x = 10 and w = 20
    // cover bits 20 to 59.
    const uint32_t first = rect.x * depth;
    const uint32_t last = std::min((rect.x + rect.w) * depth, planes.bitsPerRow);
    for (uint32_t r = 0; r < rect.h && rect.y + r < planes.rows; ++r)
        for (int p = 0; p < planes.planes; ++p)
            for (uint32_t j = first; j < last; ++j)
                if (planes.dot(p, j, rect.y + r))
                    return r;
    return rect.h;
}

Score score(const TestImage &test, const fchost::PlaneSet &planes, int quality,
            const fchost::PrinterModel &model)
{
    const fchost::Image &img = test.image;
    const Print printed = render(planes, quality, img.width, img.height, model);
    const Print wanted = target(img);
    // Both use the default viewing distance, and the 30.0 in filterHalf below has to match it.
    const std::vector<fchost::Lab> labP = scielab(printed), labT = scielab(wanted);

    Score s;
    double sum = 0;
    for (size_t i = 0; i < labP.size(); ++i)
        sum += fchost::deltaE76(labP[i], labT[i]);
    s.meanDeltaE = labP.empty() ? 0 : sum / double(labP.size());

    // Half the filter width, 31 pixels at 300 dpi. Trimming a patch by this much keeps
    // neighbouring colours, which the filter mixes in near the edges, out of the grain. A patch
    // too small for that is measured on the pixel or two left at its centre.
    const int filterHalf = int(std::ceil(pixelsPerDegree(model.dpi, 30.0) / 2));
    for (const Patch &patch : test.patches) {
        PatchScore ps;
        ps.name = patch.name;
        ps.gray = patch.gray;
        // The tone comes from unfiltered prints, so a margin of 4 pixels is enough to keep out
        // dots spreading across the patch edge.
        const Rect inner = shrink(patch.rect, 4);
        ps.target = meanLab(wanted, inner);
        ps.printed = meanLab(printed, inner);
        ps.tone = fchost::deltaE76(ps.target, ps.printed);
        ps.grain = grainOf(labP, img.width, shrink(patch.rect, uint32_t(filterHalf)));
        ps.startupRows = startupRows(planes, quality, patch.rect);
        s.patches.push_back(ps);
    }
    return s;
}

Score scoreJob(const TestImage &test, const fchost::JobSettings &job)
{
    // Works on a copy so that the width can follow the test image; a width set by the caller is
    // ignored.
    fchost::JobSettings settings = job;
    settings.width = test.image.width;
    return score(test, fchost::halftoneImage(test.image, settings), settings.quality);
}

namespace {

// Mean of one figure over the gray or the colour patches; 0 when none.
double meanOf(const std::vector<PatchScore> &patches, bool gray, double PatchScore::*figure)
{
    double sum = 0;
    int n = 0;
    for (const PatchScore &p : patches)
        if (p.gray == gray)
            sum += p.*figure, ++n;
    return n ? sum / n : 0;
}

} // namespace

double Score::meanTone(bool gray) const
{
    return meanOf(patches, gray, &PatchScore::tone);
}

double Score::maxTone(bool gray) const
{
    // Tone errors are distances and so not negative, which makes 0 a valid starting point.
    double m = 0;
    for (const PatchScore &p : patches)
        if (p.gray == gray)
            m = std::max(m, p.tone);
    return m;
}

double Score::meanGrain(bool gray) const
{
    return meanOf(patches, gray, &PatchScore::grain);
}

const PatchScore *Score::patch(const std::string &name) const
{
    // Returns the first match. The pointer refers into patches, so it is valid only while this
    // Score lives and the vector is not changed.
    for (const PatchScore &p : patches)
        if (p.name == name)
            return &p;
    return nullptr;
}

} // namespace fcquality
