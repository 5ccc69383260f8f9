// The yardsticks of the halftoner: textbook Floyd-Steinberg on the same
// inks, and the separation's inks printed without halftoning.
#include "quality.h"

#include <algorithm>
#include <vector>

namespace fcquality {
namespace {

// The job's ink rows for every image row, at bit resolution (each pixel
// repeated in the double-resolution data mode): planes x rows x bits.
struct InkPage {
    int planes = 0;
    uint32_t rows = 0, bits = 0;
    std::vector<uint8_t> ink;
    // Planes follow one another, each stored row by row. With 100 rows of 50 bits, plane 1, row 2,
    // bit 3 is at (100 + 2) * 50 + 3 = 5103. Indices are not checked.
    uint8_t at(int p, uint32_t y, uint32_t x) const
    {
        return ink[(size_t(p) * rows + y) * bits + x];
    }
};

InkPage separatePage(const fchost::Image &img, const fchost::JobSettings &job)
{
    const int depth = fchost::dataDepth(job.quality);
    // Rows have the padded width, while only count pixels are separated. The padding stays at zero
    // ink.
    const uint32_t pixels = fchost::paddedWidth(job.width);
    const uint32_t count = std::min(img.width, job.width);
    InkPage page;
    page.planes = job.planes;
    page.rows = img.height;
    page.bits = pixels * uint32_t(depth);
    page.ink.assign(size_t(job.planes) * page.rows * page.bits, 0);
    const fchost::Separator separator(job, img.iccProfile);
    std::vector<uint8_t> row(size_t(job.planes) * pixels);
    std::vector<uint8_t *> rows(size_t(job.planes));
    // These pointers lead into row, which must not be resized while they are in use.
    for (int p = 0; p < job.planes; ++p)
        rows[size_t(p)] = row.data() + size_t(p) * pixels;
    for (uint32_t y = 0; y < img.height; ++y) {
        // Clears the previous row's ink, so pixels past count cannot carry it over.
        std::fill(row.begin(), row.end(), 0);
        separator.separateRow(img.row(y), img.channels, count, rows.data());
        // The division repeats each pixel depth times: at depth 2, bits 6 and 7 both take pixel 3.
        for (int p = 0; p < job.planes; ++p)
            for (uint32_t x = 0; x < page.bits; ++x)
                page.ink[(size_t(p) * page.rows + y) * page.bits + x] =
                    rows[size_t(p)][x / uint32_t(depth)];
    }
    return page;
}

fchost::JobSettings widthOf(const fchost::Image &img, fchost::JobSettings job)
{
    job.width = img.width;
    return job;
}

} // namespace

fchost::PlaneSet floydSteinberg(const fchost::Image &img, const fchost::JobSettings &settings)
{
    const fchost::JobSettings job = widthOf(img, settings);
    const InkPage page = separatePage(img, job);
    fchost::PlaneSet set(job.planes, page.rows, page.bits);
    // Error rows with a cell either side, for this row and the next.
    std::vector<float> now(page.bits + 2), next(page.bits + 2);
    for (int p = 0; p < job.planes; ++p) {
        // The swap after the last row leaves that row's error in now. Clearing it keeps one
        // plane's error out of the next.
        std::fill(now.begin(), now.end(), 0.0f);
        for (uint32_t y = 0; y < page.rows; ++y) {
            std::fill(next.begin(), next.end(), 0.0f);
            // Even rows run left to right and odd rows right to left; dir mirrors the error
            // weights to match.
            const bool forward = y % 2 == 0;
            const int dir = forward ? 1 : -1;
            for (uint32_t i = 0; i < page.bits; ++i) {
                const uint32_t x = forward ? i : page.bits - 1 - i;
                // Shifts past the left guard cell, so error pushed over either edge lands in a
                // guard and is dropped without a bounds test.
                const size_t c = x + 1;
                const float v = float(page.at(p, y, x)) + now[c];
                const bool dot = v > 127.5f;
                if (dot)
                    set.setDot(p, x, y);
                // An amount of 200 prints a dot and leaves -55, of which 7/16, about -24.1, goes
                // to the next cell in the direction of travel. The four shares add up to the whole
                // error.
                const float e = v - (dot ? 255.0f : 0.0f);
                // For dir = -1 the cast wraps around, and adding it in unsigned arithmetic steps
                // one cell back.
                now[c + size_t(dir)] += e * 7 / 16;
                next[c - size_t(dir)] += e * 3 / 16;
                next[c] += e * 5 / 16;
                next[c + size_t(dir)] += e * 1 / 16;
            }
            std::swap(now, next);
        }
    }
    return set;
}

Print contone(const fchost::Image &img, const fchost::JobSettings &settings,
              const fchost::PrinterModel &model)
{
    const fchost::JobSettings job = widthOf(img, settings);
    const InkPage page = separatePage(img, job);
    const uint32_t depth = uint32_t(fchost::dataDepth(job.quality));
    Print out;
    out.width = img.width;
    out.height = img.height;
    // Starts from white paper, which the inks then multiply down as in render(), but with no dot
    // shape or spread.
    out.rgb.assign(size_t(img.width) * img.height * 3, 1.0f);
    for (int p = 0; p < job.planes; ++p) {
        const double absorb = 1.0 - model.transmittance(job.planes, p);
        const unsigned bands = fchost::inkBands(job.planes, p);
        for (uint32_t y = 0; y < img.height; ++y)
            for (uint32_t x = 0; x < img.width; ++x) {
                // The first bit of the pixel is enough, since separatePage() gives all its bits
                // the same amount. Ink 51 of 255 with absorb 0.5 gives 1 - 0.5 * 0.2 = 0.9.
                const float f = float(1.0 - absorb * page.at(p, y, x * depth) / 255.0);
                for (int b = 0; b < 3; ++b)
                    if (bands & (1u << b))
                        out.rgb[(size_t(y) * img.width + x) * 3 + b] *= f;
            }
    }
    return out;
}

// Both sides use the default printer model and the same eye filter. The planes must come from this
// image and the same job settings, or differences in ink separation would count as halftoning
// error.
double halftoneError(const TestImage &test, const fchost::PlaneSet &planes,
                     const fchost::JobSettings &job)
{
    const fchost::Image &img = test.image;
    const std::vector<fchost::Lab> printed =
        scielab(render(planes, job.quality, img.width, img.height));
    const std::vector<fchost::Lab> wanted = scielab(contone(img, job));
    double sum = 0;
    for (size_t i = 0; i < printed.size(); ++i)
        sum += fchost::deltaE76(printed[i], wanted[i]);
    return printed.empty() ? 0 : sum / double(printed.size());
}

} // namespace fcquality
