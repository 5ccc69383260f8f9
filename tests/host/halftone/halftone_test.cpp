// The halftoner: every kernel set lays the portable kernels' dots, row after
// row, for every plane count, both data depths and both methods, and reset()
// starts a page afresh; and what the dots add up to.
#include "colour.h"
#include "fchost.h"
#include "halftone_kernels.h"
#include "halftone_mask_make.h"
#include "halftone_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// Ink of plane p, row y, pixel x for one of the patterns below.
uint8_t inkAt(int pattern, int p, uint32_t x, uint32_t y, std::mt19937 &rng)
{
    switch (pattern) {
    case 0: return uint8_t(rng());
    case 1: { // paper and solid ink among random values
        const unsigned r = rng() % 4;
        return r == 0 ? 0 : r == 1 ? 255 : uint8_t(rng());
    }
    case 2: return (x + y) % 2 ? 1 : 254; // largest errors either way
    default: return uint8_t((x * 7 + y * 3 + unsigned(p) * 50) % 256);
    }
}

std::vector<std::vector<uint8_t>> halftonePage(const fchost::JobSettings &job, int pattern,
                                               uint32_t pixels, fchost::detail::HalftonePath path)
{
    fchost::detail::forceHalftonePath(path);
    fchost::PageHalftoner halftoner(job);
    fchost::detail::chooseHalftonePath();
    std::vector<std::vector<uint8_t>> strips;
    for (int page = 0; page < 2; ++page) {
        std::mt19937 rng(5);
        std::vector<std::vector<uint8_t>> ink(job.planes, std::vector<uint8_t>(pixels));
        std::vector<const uint8_t *> rows;
        for (auto &r : ink)
            rows.push_back(r.data());
        for (uint32_t y = 0; y < 24; ++y) {
            for (int p = 0; p < job.planes; ++p)
                for (uint32_t x = 0; x < pixels; ++x)
                    ink[p][x] = inkAt(pattern, p, x, y, rng);
            std::vector<uint8_t> strip(halftoner.stripBytes(), 0xa5);
            halftoner.halftoneRow(rows.data(), pixels, strip.data());
            strips.push_back(strip);
        }
        halftoner.reset();
    }
    return strips;
}

// The stored mask is the one void and cluster makes: its thresholds are the
// ranks scaled to 0..254, and the second mask is the first moved.
TEST(Halftone, StoredMaskIsTheVoidAndClusterMask)
{
    using namespace fchost::halftone;
    const std::vector<int> rank = voidAndClusterRanks();
    const MaskSet &m = masks();
    std::vector<int> seen(kMaskSide * kMaskSide, 0);
    for (int y = 0; y < kMaskSide; ++y)
        for (int x = 0; x < kMaskSide; ++x) {
            const int r = rank[size_t(y * kMaskSide + x)];
            ASSERT_EQ(m.mask[0][y][x], r * 255 / (kMaskSide * kMaskSide)) << x << "," << y;
            ASSERT_EQ(m.mask[1][(x + kMaskSide / 2) % kMaskSide][(y + kMaskSide / 3) % kMaskSide],
                      m.mask[0][y][x]);
            ++seen[size_t(r)];
        }
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int n) { return n == 1; }));
}

TEST(Halftone, EveryKernelSetLaysThePortableDots)
{
    using fchost::detail::HalftonePath;
    for (HalftonePath path : {HalftonePath::Sse2, HalftonePath::Avx2, HalftonePath::Neon}) {
        if (!fchost::detail::hasHalftonePath(path))
            continue;
        for (fchost::Halftone method :
             {fchost::Halftone::ErrorDiffusion, fchost::Halftone::Ordered})
            for (int planes : {1, 3, 4, 6})
                for (int quality : {2, 4})
                    for (int pattern = 0; pattern < 4; ++pattern)
                        // 208 padded: not a multiple of 32, an odd number of
                        // 16-bit blocks at quality 2; and rows whose halves
                        // are shorter than the error diffusion's run-in.
                        for (uint32_t width : {200u, 40u, 24u, 8u}) {
                            fchost::JobSettings job;
                            job.planes = planes;
                            job.quality = quality;
                            job.width = width;
                            job.halftone = method;
                            // short rows are blank past their end
                            const uint32_t pixels = pattern == 3 ? width * 3 / 4 : width;
                            SCOPED_TRACE(
                                "path " + std::to_string(int(path)) + " method " +
                                std::to_string(int(method)) + " planes " + std::to_string(planes) +
                                " quality " + std::to_string(quality) + " pattern " +
                                std::to_string(pattern) + " width " + std::to_string(width));
                            const auto fast = halftonePage(job, pattern, pixels, path);
                            const auto portable =
                                halftonePage(job, pattern, pixels, HalftonePath::Portable);
                            ASSERT_EQ(fast.size(), 48u);
                            for (size_t r = 0; r < 48; ++r)
                                ASSERT_EQ(fast[r], portable[r]) << "row " << r;
                            for (size_t r = 0; r < 24; ++r)
                                ASSERT_EQ(fast[r], fast[r + 24]) << "row " << r << " after reset";
                        }
    }
}

const char *methodName(fchost::Halftone method)
{
    return method == fchost::Halftone::Ordered ? "ordered" : "diffusion";
}

// Halftone a page whose ink is inkOf(plane, x, y), pixels wide and rows high.
fchost::PlaneSet halftoneInk(int planes, fchost::Halftone method, int quality, uint32_t pixels,
                             uint32_t rows,
                             const std::function<uint8_t(int, uint32_t, uint32_t)> &inkOf)
{
    fchost::JobSettings job;
    job.planes = planes;
    job.quality = quality;
    job.width = pixels;
    job.halftone = method;
    fchost::PageHalftoner halftoner(job);
    std::vector<std::vector<uint8_t>> ink(planes, std::vector<uint8_t>(pixels));
    std::vector<const uint8_t *> rowPointers;
    for (auto &r : ink)
        rowPointers.push_back(r.data());
    fchost::PlaneSet set(planes, rows, fchost::paddedWidth(pixels) * fchost::dataDepth(quality));
    std::vector<uint8_t> strip(halftoner.stripBytes());
    for (uint32_t y = 0; y < rows; ++y) {
        for (int p = 0; p < planes; ++p)
            for (uint32_t x = 0; x < pixels; ++x)
                ink[p][x] = inkOf(p, x, y);
        halftoner.halftoneRow(rowPointers.data(), pixels, strip.data());
        set.storeStrip(y, strip.data());
    }
    return set;
}

fchost::PlaneSet flatPatch(const std::vector<int> &inks, fchost::Halftone method, int quality = 2)
{
    return halftoneInk(int(inks.size()), method, quality, 256, 128,
                       [&](int p, uint32_t, uint32_t) { return uint8_t(inks[p]); });
}

double coverage(const fchost::PlaneSet &set, int plane)
{
    return double(set.countDots(plane)) / (double(set.rows) * set.bitsPerRow);
}

// Fraction of cells where both planes have a dot.
double overlap(const fchost::PlaneSet &set, int a, int b)
{
    uint64_t both = 0;
    for (uint32_t y = 0; y < set.rows; ++y)
        for (uint32_t x = 0; x < set.bitsPerRow; ++x)
            both += set.dot(a, x, y) && set.dot(b, x, y);
    return double(both) / (double(set.rows) * set.bitsPerRow);
}

const fchost::Halftone kMethods[] = {fchost::Halftone::ErrorDiffusion, fchost::Halftone::Ordered};

// The rows of a page straight through the portable kernels, every row
// diffused or dithered whatever its ink (the halftoner skips rows without
// ink).
std::vector<std::vector<uint8_t>> kernelRows(const fchost::JobSettings &job,
                                             const std::vector<std::vector<uint8_t>> &inkRows)
{
    namespace ht = fchost::halftone;
    const ht::Kernels &k = ht::kPortableKernels;
    const uint32_t depth = uint32_t(fchost::dataDepth(job.quality));
    const uint32_t bits = fchost::paddedWidth(job.width) * depth;
    ht::Row row;
    row.planes = job.planes;
    row.bits = bits;
    std::vector<uint8_t> values(size_t(job.planes) * bits), limit(values.size());
    std::vector<int16_t> err(ht::errorCells(bits) * ht::kLanes, 0);
    uint8_t *limits[ht::kMaxPlanes];
    for (int p = 0; p < job.planes; ++p) {
        row.value[p] = values.data() + size_t(p) * bits;
        limits[p] = limit.data() + size_t(p) * bits;
    }
    std::vector<std::vector<uint8_t>> strips;
    for (uint32_t y = 0; y < inkRows.size() / size_t(job.planes); ++y) {
        for (int p = 0; p < job.planes; ++p) {
            const std::vector<uint8_t> &ink = inkRows[y * size_t(job.planes) + size_t(p)];
            for (uint32_t x = 0; x < bits; ++x)
                values[size_t(p) * bits + x] = ink[x / depth];
        }
        for (int m = 0; m < 2; ++m)
            row.maskRow[m] = ht::masks().mask[m][y % ht::kMaskSide];
        std::vector<uint8_t> strip(size_t(job.planes) * bits / 8);
        if (job.halftone == fchost::Halftone::Ordered) {
            k.order(row, strip.data(), bits / 8);
        } else {
            k.limits(row, limits);
            k.diffuse(row, limits, (y & 1) == 0, err.data(), strip.data(), bits / 8);
        }
        strips.push_back(strip);
    }
    return strips;
}

// Rows without ink, and rows with ink only in part of the row, among rows
// that leave error behind (tones that build error, a lone pixel of ink, ink
// only in the last pixel or in the middle) come out as if every whole row
// went through the kernels, on every kernel set.
TEST(Halftone, RowsWithLittleInkMatchTheKernels)
{
    using fchost::detail::HalftonePath;
    for (fchost::Halftone method : kMethods)
        for (int planes : {1, 3, 4, 6})
            for (int quality : {2, 4}) {
                fchost::JobSettings job;
                job.planes = planes;
                job.quality = quality;
                job.width = 200;
                job.halftone = method;
                const uint32_t padded = fchost::paddedWidth(job.width);
                std::mt19937 rng(11);
                std::vector<std::vector<uint8_t>> ink; // row y, plane p at y * planes + p
                for (uint32_t y = 0; y < 48; ++y)
                    for (int p = 0; p < planes; ++p) {
                        std::vector<uint8_t> r(padded, 0); // blank past the job's width
                        const auto end = r.begin() + job.width;
                        switch (y % 7) { // odd: each kind of row in both directions
                        case 0: std::fill(r.begin(), end, uint8_t(100 + 20 * p)); break;
                        case 1: break;
                        case 2: r[y % padded] = p == 0 ? uint8_t(rng() % 254 + 1) : 0; break;
                        case 3: r[job.width - 1] = p == planes - 1 ? 7 : 0; break;
                        case 4:
                            std::generate(r.begin() + 64, r.begin() + 133,
                                          [&rng] { return uint8_t(rng() % 3 ? rng() : 0); });
                            break;
                        case 5:
                            std::generate(r.begin() + 150, r.begin() + 181,
                                          [&rng] { return uint8_t(rng() % 254 + 1); });
                            break;
                        default: std::generate(r.begin(), end, [&rng] { return uint8_t(rng()); });
                        }
                        ink.push_back(r);
                    }
                const auto expected = kernelRows(job, ink);
                for (HalftonePath path : {HalftonePath::Portable, HalftonePath::Sse2,
                                          HalftonePath::Avx2, HalftonePath::Neon}) {
                    if (!fchost::detail::hasHalftonePath(path))
                        continue;
                    fchost::detail::forceHalftonePath(path);
                    fchost::PageHalftoner halftoner(job);
                    fchost::detail::chooseHalftonePath();
                    for (uint32_t y = 0; y < expected.size(); ++y) {
                        std::vector<const uint8_t *> rows;
                        for (int p = 0; p < planes; ++p)
                            rows.push_back(ink[y * size_t(planes) + size_t(p)].data());
                        std::vector<uint8_t> strip(halftoner.stripBytes(), 0xa5);
                        halftoner.halftoneRow(rows.data(), job.width, strip.data());
                        ASSERT_EQ(strip, expected[y])
                            << methodName(method) << ", " << planes << " planes, quality "
                            << quality << ", path " << int(path) << ", row " << y;
                    }
                }
            }
}

// Ink 0 never prints and ink 255 always does, whatever their neighbours.
TEST(Halftone, PaperStaysCleanAndSolidStaysSolid)
{
    for (fchost::Halftone method : kMethods)
        for (int planes : {1, 3, 4, 6})
            for (int quality : {2, 4}) {
                SCOPED_TRACE(std::string(methodName(method)) + " planes " + std::to_string(planes) +
                             " quality " + std::to_string(quality));
                const auto inkOf = [](int p, uint32_t x, uint32_t y) {
                    const uint32_t h = (x * 2654435761u) ^ (y * 40503u) ^ (unsigned(p) * 977u);
                    const uint32_t r = (h >> 7) % 5;
                    return uint8_t(r == 0 ? 0 : r == 1 ? 255 : (h >> 11) % 256);
                };
                const fchost::PlaneSet set = halftoneInk(planes, method, quality, 96, 64, inkOf);
                const int depth = fchost::dataDepth(quality);
                for (int p = 0; p < planes; ++p)
                    for (uint32_t y = 0; y < set.rows; ++y)
                        for (uint32_t x = 0; x < set.bitsPerRow; ++x) {
                            const uint8_t v = x / depth < 96 ? inkOf(p, x / depth, y) : 0;
                            if (v == 0 || v == 255) {
                                ASSERT_EQ(set.dot(p, x, y), v == 255)
                                    << "plane " << p << " bit " << x << " row " << y;
                            }
                        }
            }
}

// Every plane lays its ink's share of dots, alone or beside others.  Cyan,
// magenta and yellow in ordered dither overlap no more than their amounts
// force them to; black against the colours, and light inks against dark
// ones, overlap as often as chance has it (not stacked, as under a shared
// matrix, nor kept apart).
TEST(Halftone, CoverageFollowsInkAndPlanesOverlapAsPlanned)
{
    enum Pairing { None, SideBySide, ByChance };
    struct Case {
        std::vector<int> inks;
        Pairing pairing;
        int a, b;
    };
    const Case cases[] = {
        {{5}, None, 0, 0},
        {{64}, None, 0, 0},
        {{128}, None, 0, 0},
        {{200}, None, 0, 0},
        {{85, 85, 85}, SideBySide, 0, 1},
        {{128, 128, 128}, SideBySide, 0, 1},
        {{40, 170, 90, 100}, SideBySide, 0, 1},
        {{128, 0, 0, 128}, ByChance, 0, 3},
        {{40, 170, 90, 200}, ByChance, 1, 3},
        {{0, 0, 0, 0, 128, 0}, None, 0, 0},
        {{64, 64, 64, 191, 191, 191}, ByChance, 0, 3},
        {{200, 0, 0, 100, 0, 0}, ByChance, 0, 3},
    };
    for (fchost::Halftone method : kMethods)
        for (const Case &c : cases) {
            const int planes = int(c.inks.size());
            SCOPED_TRACE(std::string(methodName(method)) + " planes " + std::to_string(planes) +
                         " first ink " + std::to_string(c.inks[0]));
            const fchost::PlaneSet set = flatPatch(c.inks, method);
            for (int p = 0; p < planes; ++p)
                EXPECT_NEAR(coverage(set, p), c.inks[p] / 255.0, 0.008) << "plane " << p;
            const double a = c.inks[c.a] / 255.0, b = c.inks[c.b] / 255.0;
            if (c.pairing == SideBySide && method == fchost::Halftone::Ordered) {
                EXPECT_LE(overlap(set, c.a, c.b), std::max(0.0, a + b - 1) + 0.006);
            } else if (c.pairing == ByChance) {
                EXPECT_NEAR(overlap(set, c.a, c.b), a * b, 0.03);
            }
        }
}

// Three colours of a gray are not stacked into three-ink blacks, as planes
// halftoned alike on their own would be: ordered dither puts them side by
// side, error diffusion stacks well under half of them.
TEST(Halftone, ThreeColourGrayHasFewThreeInkDots)
{
    for (fchost::Halftone method : kMethods)
        for (int v : {32, 85, 128}) {
            SCOPED_TRACE(std::string(methodName(method)) + " ink " + std::to_string(v));
            const fchost::PlaneSet set = flatPatch({v, v, v}, method);
            uint64_t stacked = 0;
            for (uint32_t y = 0; y < set.rows; ++y)
                for (uint32_t x = 0; x < set.bitsPerRow; ++x)
                    stacked += set.dot(0, x, y) && set.dot(1, x, y) && set.dot(2, x, y);
            const double share = double(stacked) / (double(set.rows) * set.bitsPerRow);
            EXPECT_LT(share, method == fchost::Halftone::Ordered ? 0.01 : 0.5 * v / 255.0);
        }
}

// Beside black, error diffusion stacks the colours of a dark gray (all
// three in the dark half), which prints less grainy than their dots and
// holes side by side; lighter, or in ordered dither, they stay apart.
TEST(Halftone, FourPlaneDarkGrayStacksItsColoursInDiffusion)
{
    struct Case {
        fchost::Halftone method;
        std::vector<int> inks;
        bool stacked;
    };
    const Case cases[] = {
        {fchost::Halftone::ErrorDiffusion, {180, 180, 180, 150}, true},
        {fchost::Halftone::ErrorDiffusion, {100, 100, 100, 40}, false},
        {fchost::Halftone::ErrorDiffusion, {180, 180, 100, 150}, false},
        {fchost::Halftone::Ordered, {180, 180, 180, 150}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(methodName(c.method)) + " cyan " + std::to_string(c.inks[0]) +
                     " yellow " + std::to_string(c.inks[2]));
        const fchost::PlaneSet set = flatPatch(c.inks, c.method);
        const double cyan = coverage(set, 0), magenta = coverage(set, 1);
        // Stacked, cyan and magenta share nearly all the dots they can;
        // apart, no more than chance has them share.
        const double most = std::min(cyan, magenta), chance = cyan * magenta;
        const double both = overlap(set, 0, 1);
        if (c.stacked)
            EXPECT_GT(both, chance + 0.8 * (most - chance));
        else
            EXPECT_LT(both, chance + 0.3 * (most - chance));
    }
}

// Light tones start at once: on a patch below paper, and at the top of the
// page, the first dot comes within four rows, in every plane that prints.
TEST(Halftone, LightTonesStartWithinFourRows)
{
    for (fchost::Halftone method : kMethods)
        for (int planes : {1, 4, 6})
            for (int quality : {2, 4})
                for (uint32_t paperRows : {0u, 20u})
                    for (int v : {5, 13}) { // 2 %, 5 %
                        SCOPED_TRACE(std::string(methodName(method)) + " planes " +
                                     std::to_string(planes) + " quality " +
                                     std::to_string(quality) + " paper rows " +
                                     std::to_string(paperRows) + " ink " + std::to_string(v));
                        // A patch 100 pixels wide, after paper on its left.
                        const fchost::PlaneSet set =
                            halftoneInk(planes, method, quality, 160, paperRows + 8,
                                        [&](int, uint32_t x, uint32_t y) {
                                            return uint8_t(y >= paperRows && x >= 60 ? v : 0);
                                        });
                        for (int p = 0; p < planes; ++p) {
                            int first = -1;
                            for (uint32_t y = paperRows; y < set.rows && first < 0; ++y)
                                for (uint32_t x = 0; x < set.bitsPerRow && first < 0; ++x)
                                    if (set.dot(p, x, y))
                                        first = int(y - paperRows);
                            EXPECT_GE(first, 0) << "plane " << p;
                            EXPECT_LT(first, 4) << "plane " << p;
                        }
                    }
}

// Under the default printer model (each cell's dots mixed by their
// transmittances), more ink prints darker in every plane count and both
// methods.
TEST(Halftone, ToneIsMonotoneInInk)
{
    const fchost::PrinterModel model;
    const auto inksFor = [](int planes, int v) {
        const int light = std::min(255, 2 * v), dark = std::max(0, 2 * v - 255);
        switch (planes) {
        case 1: return std::vector<int>{v};
        case 3: return std::vector<int>{v, v, v};
        case 4: return std::vector<int>{v, v / 2, v / 4, v / 2};
        default: return std::vector<int>{dark, dark, dark, light, light, light};
        }
    };
    for (fchost::Halftone method : kMethods)
        for (int planes : {1, 3, 4, 6}) {
            SCOPED_TRACE(std::string(methodName(method)) + " planes " + std::to_string(planes));
            double previous = 4; // reflectance summed over the three thirds
            for (int v = 0; v <= 255; v += 8) {
                const fchost::PlaneSet set = flatPatch(inksFor(planes, v), method);
                double reflectance = 0;
                for (uint32_t y = 0; y < set.rows; ++y)
                    for (uint32_t x = 0; x < set.bitsPerRow; ++x)
                        for (int band = 0; band < 3; ++band) {
                            double r = 1;
                            for (int p = 0; p < planes; ++p)
                                if ((fchost::inkBands(planes, p) >> band & 1) && set.dot(p, x, y))
                                    r *= model.transmittance(planes, p);
                            reflectance += r;
                        }
                reflectance /= double(set.rows) * set.bitsPerRow;
                EXPECT_LE(reflectance, previous + 1e-9) << "ink " << v;
                previous = reflectance;
            }
        }
}

} // namespace
