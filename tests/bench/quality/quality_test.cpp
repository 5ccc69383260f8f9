// The quality scorer: rendering under the printer model, S-CIELAB, scores.
#include "quality.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <cstring>

namespace {

using fcquality::Print;

fchost::Image flat(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b)
{
    fchost::Image img;
    img.width = w;
    img.height = h;
    img.channels = 3;
    img.pixels.resize(size_t(w) * h * 3);
    for (size_t i = 0; i < img.pixels.size(); i += 3)
        img.pixels[i] = r, img.pixels[i + 1] = g, img.pixels[i + 2] = b;
    return img;
}

// Mean reflectance of the print's middle, away from its edges.
void centreMean(const Print &p, double out[3])
{
    out[0] = out[1] = out[2] = 0;
    int n = 0;
    for (uint32_t y = p.height / 4; y < 3 * p.height / 4; ++y)
        for (uint32_t x = p.width / 4; x < 3 * p.width / 4; ++x, ++n)
            for (int c = 0; c < 3; ++c)
                out[c] += p.rgb[(size_t(y) * p.width + x) * 3 + c];
    for (int c = 0; c < 3; ++c)
        out[c] /= n;
}

TEST(ColourMath, KnownValues)
{
    EXPECT_NEAR(fchost::linearRgbToLab(1, 1, 1).l, 100.0, 1e-3);
    EXPECT_NEAR(fchost::linearRgbToLab(1, 1, 1).a, 0.0, 1e-3);
    EXPECT_NEAR(fchost::linearRgbToLab(1, 1, 1).b, 0.0, 1e-3);
    const double mid = fchost::srgbToLinear(128 / 255.0);
    EXPECT_NEAR(mid, 0.2158, 1e-4);
    EXPECT_NEAR(fchost::linearRgbToLab(mid, mid, mid).l, 53.6, 0.1);
    EXPECT_NEAR(fchost::linearToSrgb(mid), 128 / 255.0, 1e-9);
    // sRGB red in CIELAB (D65).
    const fchost::Lab red = fchost::linearRgbToLab(1, 0, 0);
    EXPECT_NEAR(red.l, 53.24, 0.05);
    EXPECT_NEAR(red.a, 80.09, 0.1);
    EXPECT_NEAR(red.b, 67.20, 0.1);
}

// Solid ink and a checkerboard: each ink darkens only its thirds, the dot
// spread keeps the area, overlapping inks multiply (Demichel).
TEST(Render, InkDensityAreaAndOverlap)
{
    const fchost::PrinterModel model;
    const double dark = std::pow(10.0, -1.5), light = std::pow(10.0, -0.5);
    struct Case {
        int planes;
        std::vector<int> solid; // planes printed solid
        bool checker;           // plane 0 as a checkerboard instead
        double expect[3];
    } cases[] = {
        {4, {3}, false, {dark, dark, dark}},
        {4, {0}, false, {dark, 1, 1}},
        {4, {1, 2}, false, {1, dark, dark}},
        {4, {0, 3}, false, {dark * dark, dark, dark}},
        {6, {4}, false, {1, light, 1}},
        {1, {}, true, {(1 + dark) / 2, (1 + dark) / 2, (1 + dark) / 2}},
    };
    for (const Case &c : cases) {
        fchost::PlaneSet set(c.planes, 64, 64);
        for (uint32_t y = 0; y < 64; ++y)
            for (uint32_t x = 0; x < 64; ++x) {
                for (int p : c.solid)
                    set.setDot(p, x, y);
                if (c.checker && (x + y) % 2)
                    set.setDot(0, x, y);
            }
        double got[3];
        centreMean(fcquality::render(set, 2, 64, 64, model), got);
        for (int b = 0; b < 3; ++b)
            EXPECT_NEAR(got[b], c.expect[b], 1e-3) << c.planes << " planes, band " << b;
    }
}

// Quality 4 has two bits per pixel across: one bit of two covers half.
TEST(Render, DoubleResolutionBitsCoverHalfAPixel)
{
    fchost::PlaneSet set(1, 32, 64);
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 64; x += 2)
            set.setDot(0, x, y);
    double got[3];
    centreMean(fcquality::render(set, 4, 32, 32), got);
    EXPECT_NEAR(got[1], (1 + std::pow(10.0, -1.5)) / 2, 1e-3);
}

TEST(Score, BlankPaperMatchesWhiteAndSolidBlackMatchesItsTarget)
{
    fcquality::TestImage white{
        "white", flat(96, 96, 255, 255, 255), {{"p", {16, 16, 64, 64}, true}}};
    fchost::PlaneSet none(4, 96, 96);
    fcquality::Score s = fcquality::score(white, none, 2);
    EXPECT_LT(s.meanDeltaE, 1e-6);
    EXPECT_LT(s.patches[0].tone, 1e-6);
    EXPECT_EQ(s.patches[0].startupRows, 64u);

    // Solid black prints at L* 20 (density 1.5); the sRGB gray of the same
    // lightness scores near zero, and grain of a solid is zero.
    const uint8_t v = uint8_t(std::lround(255 * fchost::linearToSrgb(std::pow(10.0, -1.5))));
    fcquality::TestImage gray{"gray", flat(96, 96, v, v, v), {{"p", {16, 16, 64, 64}, true}}};
    fchost::PlaneSet black(4, 96, 96);
    for (uint32_t y = 0; y < 96; ++y)
        for (uint32_t x = 0; x < 96; ++x)
            black.setDot(3, x, y);
    s = fcquality::score(gray, black, 2);
    EXPECT_LT(s.patches[0].tone, 0.5);
    EXPECT_LT(s.patches[0].grain, 0.05);
    EXPECT_EQ(s.patches[0].startupRows, 0u);
    EXPECT_EQ(s.meanTone(true), s.patches[0].tone);
    EXPECT_EQ(s.meanTone(false), 0.0);
}

TEST(Score, CoarserPatternIsGrainierAtTheSameTone)
{
    const fchost::Image img = flat(192, 192, 128, 128, 128);
    fcquality::TestImage t{"half", img, {{"p", {0, 0, 192, 192}, true}}};
    fchost::PlaneSet fine(1, 192, 192), coarse(1, 192, 192);
    for (uint32_t y = 0; y < 192; ++y)
        for (uint32_t x = 0; x < 192; ++x) {
            if ((x + y) % 2)
                fine.setDot(0, x, y);
            if ((x / 8 + y / 8) % 2)
                coarse.setDot(0, x, y);
        }
    const fcquality::Score f = fcquality::score(t, fine, 2), c = fcquality::score(t, coarse, 2);
    EXPECT_NEAR(f.patches[0].tone, c.patches[0].tone, 0.5);
    EXPECT_GT(c.patches[0].grain, 4 * f.patches[0].grain);
    EXPECT_GT(c.meanDeltaE, f.meanDeltaE);
}

TEST(Score, StartupRowsCountRowsBeforeTheFirstDotInsideThePatch)
{
    fchost::PlaneSet set(4, 40, 64);
    set.setDot(1, 2, 3);  // outside the patch's columns
    set.setDot(2, 20, 9); // inside, row 9
    EXPECT_EQ(fcquality::startupRows(set, 2, {16, 4, 16, 30}), 5u);
    EXPECT_EQ(fcquality::startupRows(set, 2, {32, 4, 16, 30}), 30u);
    // At quality 4 pixel 10 is bits 20 and 21.
    EXPECT_EQ(fcquality::startupRows(set, 4, {10, 0, 1, 30}), 9u);
}

// A small chart of flat patches, 80 pixels square on white: five grays from
// 20 % to 80 % and five colours (primaries at mid saturation, skin, sky).
fcquality::TestImage smallChart()
{
    struct Swatch {
        const char *name;
        uint8_t r, g, b;
        bool gray;
    };
    static const Swatch swatches[] = {
        {"gray-20%", 204, 204, 204, true}, {"gray-40%", 153, 153, 153, true},
        {"gray-60%", 102, 102, 102, true}, {"gray-70%", 77, 77, 77, true},
        {"gray-80%", 51, 51, 51, true},    {"red", 200, 70, 60, false},
        {"green", 80, 160, 80, false},     {"blue", 70, 90, 180, false},
        {"skin", 225, 170, 135, false},    {"sky", 120, 170, 220, false},
    };
    constexpr uint32_t side = 80, gutter = 16;
    fcquality::TestImage t{
        "small-chart",
        flat(gutter + 5 * (side + gutter), gutter + 2 * (side + gutter), 255, 255, 255),
        {}};
    for (size_t i = 0; i < std::size(swatches); ++i) {
        const Swatch &s = swatches[i];
        const fcquality::Rect r{gutter + uint32_t(i % 5) * (side + gutter),
                                gutter + uint32_t(i / 5) * (side + gutter), side, side};
        for (uint32_t y = r.y; y < r.y + r.h; ++y)
            for (uint32_t x = r.x; x < r.x + r.w; ++x) {
                uint8_t *px = t.image.pixels.data() + (size_t(y) * t.image.width + x) * 3;
                px[0] = s.r, px[1] = s.g, px[2] = s.b;
            }
        t.patches.push_back({s.name, r, s.gray});
    }
    return t;
}

// The halftoner against textbook Floyd-Steinberg on the same inks, every
// plane count at quality 2: colour patches no grainier (within what the
// mask's phase moves either way), grays well under the grain that worms,
// a lattice or mask-placed holes would bring.
TEST(Halftoner, GrainStaysAtFloydSteinbergs)
{
    const fcquality::TestImage chart = smallChart();
    for (int planes : {1, 3, 4, 6}) {
        SCOPED_TRACE("planes " + std::to_string(planes));
        fchost::JobSettings job;
        job.planes = planes;
        job.quality = 2;
        job.width = chart.image.width;
        job.halftone = fchost::Halftone::ErrorDiffusion;
        const fcquality::Score ours =
            fcquality::score(chart, fchost::halftoneImage(chart.image, job), job.quality);
        const fcquality::Score textbook =
            fcquality::score(chart, fcquality::floydSteinberg(chart.image, job), job.quality);
        EXPECT_LE(ours.meanGrain(false), textbook.meanGrain(false) + 0.08);
        EXPECT_LE(ours.meanGrain(true), 1.4 * textbook.meanGrain(true));
    }
}

TEST(TestImages, AreDeterministicAndPatchesAreFlatAndInside)
{
    const std::vector<fcquality::TestImage> a = fcquality::testImages(),
                                            b = fcquality::testImages();
    ASSERT_EQ(a.size(), 6u);
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].image.pixels, b[i].image.pixels) << a[i].name;
        for (const fcquality::Patch &p : a[i].patches) {
            ASSERT_LE(p.rect.x + p.rect.w, a[i].image.width) << p.name;
            ASSERT_LE(p.rect.y + p.rect.h, a[i].image.height) << p.name;
            const uint8_t *first = a[i].image.row(p.rect.y) + p.rect.x * 3;
            for (uint32_t y = p.rect.y; y < p.rect.y + p.rect.h; ++y)
                for (uint32_t x = p.rect.x; x < p.rect.x + p.rect.w; ++x)
                    ASSERT_EQ(0, std::memcmp(a[i].image.row(y) + x * 3, first, 3)) << p.name;
        }
    }
    EXPECT_NE(fcquality::grayPatches().patches.size(), 0u);
    EXPECT_NE(fcquality::colourPatches().patches.size(), 0u);
}

} // namespace
