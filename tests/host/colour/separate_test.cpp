// Separation: colours reproduced under the printer model, the ink limit,
// black start, light and dark inks; ICC input and output profiles;
// linearisation files; the queue's profile name; the calibration chart.
#include "colour_separation.h"
#include "colour_table_kernels.h"
#include "fchost.h"

#include <gtest/gtest.h>
#include <lcms2.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    TempDir()
    {
        path = fs::temp_directory_path() / ("fc-colour-" + std::to_string(::getpid()) + "-" +
                                            std::to_string(std::random_device{}()));
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
    std::string file(const std::string &name, const std::string &content) const
    {
        const fs::path p = path / name;
        std::ofstream(p, std::ios::binary) << content;
        return p.string();
    }
};

// The ink amounts of one pixel.
std::array<int, 6> inksOf(const fchost::Separator &s, uint8_t r, uint8_t g, uint8_t b)
{
    const uint8_t px[3] = {r, g, b};
    uint8_t out[6] = {};
    uint8_t *rows[6] = {&out[0], &out[1], &out[2], &out[3], &out[4], &out[5]};
    s.separateRow(px, 3, 1, rows);
    return {out[0], out[1], out[2], out[3], out[4], out[5]};
}

// What the model prints for those ink amounts (coverage amount / 255), as
// linear sRGB: inks overlap at random (Demichel).
void printed(int planes, const std::array<int, 6> &ink, double rgb[3])
{
    const fchost::PrinterModel model;
    rgb[0] = rgb[1] = rgb[2] = 1.0;
    for (int p = 0; p < planes; ++p) {
        const double f = 1.0 - ink[size_t(p)] / 255.0 * (1.0 - model.transmittance(planes, p));
        for (int b = 0; b < 3; ++b)
            if (fchost::inkBands(planes, p) & (1u << b))
                rgb[b] *= f;
    }
}

double deltaE(int planes, const std::array<int, 6> &ink, uint8_t r, uint8_t g, uint8_t b)
{
    double got[3];
    printed(planes, ink, got);
    const float *lin = fchost::srgbDecodeTable();
    return fchost::deltaE76(fchost::linearRgbToLab(got[0], got[1], got[2]),
                            fchost::linearRgbToLab(lin[r], lin[g], lin[b]));
}

double printedL(int planes, const std::array<int, 6> &ink)
{
    double rgb[3];
    printed(planes, ink, rgb);
    return fchost::linearRgbToLab(rgb[0], rgb[1], rgb[2]).l;
}

fchost::JobSettings jobFor(int planes)
{
    fchost::JobSettings job;
    job.planes = planes;
    return job;
}

// Colours inside the gamut print within a small Delta E under the model;
// white leaves the paper clean; no pixel goes over the ink limit.
TEST(Separation, ReproducesColoursWithinTheInkLimit)
{
    struct Case {
        int planes;
        int darkest;      // channels from here up are inside the gamut and the ink limit
        double maxDeltaE; // table interpolation included
    } cases[] = {{3, 125, 2.0}, {4, 70, 4.0}, {6, 125, 4.0}};
    std::mt19937 rng(5);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.planes) + " planes");
        const fchost::Separator sep(jobFor(c.planes));
        EXPECT_EQ(inksOf(sep, 255, 255, 255), (std::array<int, 6>{}));
        double worst = 0, sum = 0;
        std::string worstColour;
        for (int i = 0; i < 3000; ++i) {
            const int span = 256 - c.darkest;
            const uint8_t r = uint8_t(c.darkest + int(rng() % span)),
                          g = uint8_t(c.darkest + int(rng() % span)),
                          b = uint8_t(c.darkest + int(rng() % span));
            const std::array<int, 6> ink = inksOf(sep, r, g, b);
            const double e = deltaE(c.planes, ink, r, g, b);
            sum += e;
            if (e > worst)
                worst = e,
                worstColour = std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b);
        }
        EXPECT_LT(worst, c.maxDeltaE) << worstColour;
        EXPECT_LT(sum / 3000, 0.8);
        for (int i = 0; i < 3000; ++i) {
            const std::array<int, 6> ink =
                inksOf(sep, uint8_t(rng()), uint8_t(rng()), uint8_t(rng()));
            int total = 0;
            for (int p = 0; p < c.planes; ++p)
                total += ink[size_t(p)];
            EXPECT_LE(total, fchost::inkLimitOf(jobFor(c.planes)) * 255 / 100 + c.planes);
        }
    }
}

// Four planes: light grays in colour inks only, black from the start point
// on, the darkest gray a solid black with colours under it (rich black);
// ink darkens steadily down the gray ramp.
TEST(Separation, FourPlaneGraysBlackStartAndRichBlack)
{
    const fchost::Separator sep(jobFor(4));
    const double startReflectance = std::pow(10.0, -fchost::kBlackStartDensity);
    int previousK = 0;
    double previousL = 101;
    for (int v = 255; v >= 0; --v) {
        const std::array<int, 6> ink = inksOf(sep, uint8_t(v), uint8_t(v), uint8_t(v));
        // Interpolation blurs the start over one table step (16 codes).
        if (v >= 16 && fchost::srgbDecodeTable()[v - 16] > startReflectance) {
            EXPECT_EQ(ink[3], 0) << v;
        }
        EXPECT_GE(ink[3], previousK) << v;
        previousK = ink[3];
        double rgb[3];
        printed(4, ink, rgb);
        const double l = fchost::linearRgbToLab(rgb[0], rgb[1], rgb[2]).l;
        EXPECT_LE(l, previousL + 0.3) << v;
        previousL = l;
    }
    const std::array<int, 6> black = inksOf(sep, 0, 0, 0);
    EXPECT_EQ(black[3], 255);
    for (int p = 0; p < 3; ++p) {
        EXPECT_GT(black[size_t(p)], 64);
        EXPECT_EQ(black[size_t(p)], black[0]);
    }
    // A gray image (one channel, no interpolation) prints its lightness
    // wherever the rich black reaches.
    for (int v = 0; v < 256; ++v) {
        const uint8_t g = uint8_t(v);
        uint8_t out[4];
        uint8_t *rows[4] = {&out[0], &out[1], &out[2], &out[3]};
        sep.separateRow(&g, 1, 1, rows);
        const double lin = fchost::srgbDecodeTable()[v];
        const double want = fchost::linearRgbToLab(lin, lin, lin).l;
        if (want > 15) {
            EXPECT_NEAR(printedL(4, {out[0], out[1], out[2], out[3], 0, 0}), want, 1.0) << v;
        }
    }
}

// Six planes: tints in light ink alone, deep colours mostly dark ink.
TEST(Separation, SixPlaneLightInksForTintsDarkForDepth)
{
    const fchost::Separator sep(jobFor(6));
    const std::array<int, 6> tint = inksOf(sep, 230, 245, 250); // pale cyan
    EXPECT_EQ(tint[0], 0);
    EXPECT_GT(tint[3], 0);
    const std::array<int, 6> deep = inksOf(sep, 20, 120, 160);
    EXPECT_GT(deep[0], 200);
    EXPECT_LT(deep[3], deep[0]);
}

// Along ramps from white through a colour and from a colour down to black
// (grays, primaries, the saturated spheres' colours, skin), every ink's
// amount changes smoothly from input level to level: no ink jumps where
// black starts, where dark ink takes over from light, or where the ink
// limit is reached (a jump, or a sudden change of slope, prints as a ring
// on a shaded surface).
TEST(Separation, InksChangeSmoothlyAlongRamps)
{
    const std::array<int, 3> colours[] = {{255, 255, 255}, {255, 0, 0},   {0, 255, 0},
                                          {0, 0, 255},     {235, 30, 25}, {30, 170, 60},
                                          {35, 60, 210},   {255, 255, 0}, {200, 120, 60}};
    for (int planes : {3, 4, 6})
        for (int limit : {0, 250}) { // the media's, and plain paper's of old
            fchost::JobSettings job = jobFor(planes);
            job.inkLimit = limit;
            const fchost::Separator sep(job);
            for (const auto &c : colours)
                for (bool fromWhite : {false, true}) {
                    SCOPED_TRACE(std::to_string(planes) + " planes, limit " +
                                 std::to_string(limit) + ", " + std::to_string(c[0]) + "," +
                                 std::to_string(c[1]) + "," + std::to_string(c[2]) +
                                 (fromWhite ? " from white" : " to black"));
                    std::array<int, 6> before{}, step{};
                    for (int s = 255; s >= 0; --s) {
                        uint8_t px[3];
                        for (int i = 0; i < 3; ++i)
                            px[i] = uint8_t(fromWhite ? 255 - (255 - c[size_t(i)]) * (255 - s) / 255
                                                      : c[size_t(i)] * s / 255);
                        const std::array<int, 6> ink = inksOf(sep, px[0], px[1], px[2]);
                        for (int p = 0; p < planes && s < 255; ++p) {
                            const int d = ink[size_t(p)] - before[size_t(p)];
                            EXPECT_LE(std::abs(d), 12) << "ink " << p << " at level " << s;
                            if (s < 254) {
                                EXPECT_LE(std::abs(d - step[size_t(p)]), 9)
                                    << "ink " << p << " at level " << s;
                            }
                            step[size_t(p)] = d;
                        }
                        before = ink;
                    }
                }
        }
}

// The free functions are the default separator's; device inks keep their
// black, fold it into the colours without a black plane, and are held to
// the ink limit.
// Darker grays never print lighter, from gray and from RGB pixels, in every
// plane count (past the ink limit the inversion once gave a darker gray of
// three inks one step less ink).  Where four and six planes trade one ink
// for another along the gray axis, one step of an 8-bit amount may move L*
// by a tenth or so either way; nothing visible.
TEST(Separation, GrayTonesStayMonotone)
{
    for (int planes : {1, 3, 4, 6}) {
        const fchost::Separator sep(jobFor(planes));
        const double slack = planes == 1 || planes == 3 ? 0.05 : 0.2;
        double lighterGray = 101, lighterRgb = 101;
        for (int v = 255; v >= 0; --v) {
            const uint8_t level = uint8_t(v);
            uint8_t out[6] = {};
            uint8_t *rows[6] = {&out[0], &out[1], &out[2], &out[3], &out[4], &out[5]};
            sep.separateRow(&level, 1, 1, rows);
            const double gray = printedL(planes, {out[0], out[1], out[2], out[3], out[4], out[5]});
            const double rgb = printedL(planes, inksOf(sep, level, level, level));
            EXPECT_LE(gray, lighterGray + slack) << planes << " planes, gray level " << v;
            EXPECT_LE(rgb, lighterRgb + slack) << planes << " planes, RGB level " << v;
            lighterGray = gray;
            lighterRgb = rgb;
        }
    }
}

TEST(Separation, FreeFunctionsAndDeviceInks)
{
    std::mt19937 rng(9);
    std::vector<uint8_t> row(64 * 3);
    for (uint8_t &v : row)
        v = uint8_t(rng());
    for (int planes : {1, 3, 4, 6}) {
        std::vector<uint8_t> a(size_t(planes) * 64), b(a.size());
        std::vector<uint8_t *> ra, rb;
        for (int p = 0; p < planes; ++p)
            ra.push_back(&a[size_t(p) * 64]), rb.push_back(&b[size_t(p) * 64]);
        fchost::separateRow(row.data(), 3, 64, planes, ra.data());
        fchost::Separator(jobFor(planes)).separateRow(row.data(), 3, 64, rb.data());
        EXPECT_EQ(a, b) << planes;
    }
    const fchost::Separator four(jobFor(4)), three(jobFor(3));
    const uint8_t light[4] = {40, 30, 20, 60}, heavy[4] = {255, 255, 255, 255};
    uint8_t out[4];
    uint8_t *rows[4] = {&out[0], &out[1], &out[2], &out[3]};
    four.separateInkRow(light, 4, 1, rows);
    EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{40, 30, 20, 60}));
    four.separateInkRow(heavy, 4, 1, rows);
    EXPECT_EQ(out[3], 255);
    EXPECT_LE(out[0] + out[1] + out[2] + out[3], fchost::inkLimitOf(jobFor(4)) * 255 / 100 + 3);
    three.separateInkRow(light, 4, 1, rows);
    EXPECT_EQ(std::vector<int>(out, out + 3), (std::vector<int>{60, 60, 60}));
}

// The row loops give what the one-pixel reference gives, with the vector
// kernel (rows of few runs, eight pixels at a time) and without it: single
// pixels, short runs, runs past a 16-pixel step and a row of one colour,
// channels at the ends of the axes (the last cube of the grid, equal
// fractions), each row ending in a ragged tail.
TEST(InkTable, RowLookupMatchesThePixelReference)
{
    struct Shape {
        uint32_t count;
        uint32_t longestRun; // runs of 1..longestRun equal pixels
        bool extremes;       // channels 0, 1, 254 and 255 only
    };
    const Shape shapes[] = {{500, 1, false},    {203, 1, true}, {500, 3, false}, {517, 40, false},
                            {1000, 200, false}, {77, 77, true}, {16, 16, false}, {17, 17, false},
                            {1, 1, false},      {9, 1, false}};
    for (bool vector : {true, false})
        for (int planes : {1, 3, 4, 6}) {
            fchost::colour::detail::allowTableAvx2(vector);
            const fchost::colour::InkTable table(
                planes, [planes](const double in[3], double ink[6]) {
                    for (int p = 0; p < planes; ++p)
                        ink[p] = std::fmod(in[p % 3] * (p + 1) * 0.7 + 31 * p, 256.0);
                });
            std::mt19937 rng(3);
            for (const Shape &shape : shapes) {
                const uint32_t n = shape.count;
                std::vector<uint8_t> px(3 * n);
                const auto channel = [&rng, &shape] {
                    const uint8_t ends[4] = {0, 1, 254, 255};
                    return shape.extremes ? ends[rng() % 4] : uint8_t(rng());
                };
                for (uint32_t x = 0; x < n;) {
                    const uint32_t run = std::min(n - x, 1 + uint32_t(rng() % shape.longestRun));
                    const uint8_t colour[3] = {channel(), channel(), channel()};
                    for (uint32_t k = 0; k < run; ++k, ++x)
                        std::copy(colour, colour + 3, &px[size_t(x) * 3]);
                }
                std::vector<uint8_t> rowsOut(size_t(planes) * n + 1, 0xa5);
                std::vector<uint8_t *> rows;
                for (int p = 0; p < planes; ++p)
                    rows.push_back(&rowsOut[size_t(p) * n]);
                table.lookupRow(px.data(), n, rows.data());
                for (uint32_t x = 0; x < n; ++x) {
                    uint8_t ref[6];
                    table.lookup(&px[size_t(x) * 3], ref);
                    for (int p = 0; p < planes; ++p)
                        ASSERT_EQ(rows[size_t(p)][x], ref[p])
                            << (vector ? "vector, " : "portable, ") << planes << " planes, " << n
                            << " pixels, pixel " << x;
                }
                EXPECT_EQ(rowsOut.back(), 0xa5) << "written past the row";
            }
        }
    fchost::colour::detail::allowTableAvx2(true);
}

// Device CMYK rows (the vector kernel, the over-limit cache, a ragged tail)
// give what one pixel at a time gives, for ink limits that leave few, some
// and most pixels over, with and without tone curves.
TEST(Separation, DeviceCmykRowsMatchOnePixelAtATime)
{
    TempDir dir;
    const std::string curve =
        dir.file("lin.txt", "fc-linearisation 1\ncyan 0 0\ncyan 128 0.9\ncyan 255 1.2\nblack 0 0\n"
                            "black 255 1.6\n");
    for (int limit : {100, 250, 400})
        for (bool tones : {false, true}) {
            fchost::JobSettings job = jobFor(4);
            job.inkLimit = limit;
            if (tones)
                job.linearisation = curve;
            const fchost::Separator sep(job);
            constexpr uint32_t n = 16 * 70 + 9; // past one 1024-pixel chunk, a ragged tail
            std::mt19937 rng(uint32_t(limit) + tones);
            std::vector<uint8_t> px(4 * n);
            for (size_t i = 0; i < px.size(); i += 4)
                for (int c = 0; c < 4; ++c)
                    px[i + c] = i && rng() % 4 == 0 ? px[i - 4 + c]
                                : rng() % 5 == 0    ? uint8_t(255 * (rng() % 2))
                                                    : uint8_t(rng());
            std::vector<uint8_t> out(4 * n + 1, 0xa5);
            uint8_t *rows[4] = {&out[0], &out[n], &out[2 * n], &out[3 * n]};
            sep.separateInkRow(px.data(), 4, n, rows);
            EXPECT_EQ(out[4 * n], 0xa5) << "wrote past the last row";
            for (uint32_t x = 0; x < n; ++x) {
                uint8_t ref[4];
                uint8_t *refRows[4] = {&ref[0], &ref[1], &ref[2], &ref[3]};
                sep.separateInkRow(&px[4 * x], 4, 1, refRows);
                for (int p = 0; p < 4; ++p)
                    ASSERT_EQ(rows[p][x], ref[p]) << "limit " << limit << (tones ? " curves" : "")
                                                  << ", pixel " << x << ", ink " << p;
            }
        }
}

TEST(Separation, RejectsBadSettings)
{
    fchost::JobSettings job;
    job.inkLimit = 99;
    EXPECT_THROW(fchost::Separator{job}, fchost::Error);
    job.inkLimit = 401;
    EXPECT_THROW(fchost::Separator{job}, fchost::Error);
    job = {};
    job.outputProfile = "/nonexistent/profile.icc";
    EXPECT_THROW(fchost::Separator{job}, fchost::Error);
    // A damaged embedded profile is ignored: the pixels are sRGB.
    const std::vector<uint8_t> junk(200, 7);
    EXPECT_EQ(inksOf(fchost::Separator(fchost::JobSettings{}, junk), 120, 80, 40),
              inksOf(fchost::Separator(fchost::JobSettings{}), 120, 80, 40));
}

// ------------------------------------------------------------ ICC profiles

std::vector<uint8_t> saveProfile(cmsHPROFILE p)
{
    cmsUInt32Number size = 0;
    EXPECT_TRUE(cmsSaveProfileToMem(p, nullptr, &size));
    std::vector<uint8_t> bytes(size);
    EXPECT_TRUE(cmsSaveProfileToMem(p, bytes.data(), &size));
    cmsCloseProfile(p);
    return bytes;
}

// An RGB profile with sRGB primaries and a linear tone curve.
std::vector<uint8_t> linearRgbProfile()
{
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve *lin = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve *curves[3] = {lin, lin, lin};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(lin);
    return saveProfile(p);
}

// An output profile in an ink space (channels inks) that prints every
// colour's lightness alone with the inks in `inks` (bit i: channel i), each
// at 1 - L* / 100.
std::vector<uint8_t> lightnessProfile(cmsColorSpaceSignature space, int channels, unsigned inks)
{
    cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(p, 4.3);
    cmsSetDeviceClass(p, cmsSigOutputClass);
    cmsSetColorSpace(p, space);
    cmsSetPCS(p, cmsSigLabData);
    // Lab (L 0..100 as 0..65535) -> inks on a 2 x 2 x 2 grid.
    std::vector<cmsUInt16Number> table(size_t(8 * channels), 0);
    for (int l = 0; l < 2; ++l)
        for (int ab = 0; ab < 4; ++ab)
            for (int c = 0; c < channels; ++c)
                table[size_t((l * 4 + ab) * channels + c)] = !l && (inks >> c & 1) ? 65535 : 0;
    cmsPipeline *b2a = cmsPipelineAlloc(nullptr, 3, cmsUInt32Number(channels));
    cmsPipelineInsertStage(b2a, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsPipelineInsertStage(
        b2a, cmsAT_END,
        cmsStageAllocCLut16bit(nullptr, 2, 3, cmsUInt32Number(channels), table.data()));
    cmsPipelineInsertStage(b2a, cmsAT_END,
                           cmsStageAllocToneCurves(nullptr, cmsUInt32Number(channels), nullptr));
    cmsWriteTag(p, cmsSigBToA0Tag, b2a);
    cmsWriteTag(p, cmsSigBToA1Tag, b2a);
    // Inks -> Lab: L = 0 where any of the inks is full (the last channel
    // varies fastest in the grid).
    const int nodes = 1 << channels;
    std::vector<cmsUInt16Number> back(size_t(nodes * 3), 0x8080);
    for (int i = 0; i < nodes; ++i) {
        bool full = false;
        for (int c = 0; c < channels; ++c)
            full = full || ((inks >> c & 1) && (i >> (channels - 1 - c) & 1));
        back[size_t(i * 3)] = full ? 0 : 65535;
    }
    cmsPipeline *a2b = cmsPipelineAlloc(nullptr, cmsUInt32Number(channels), 3);
    cmsPipelineInsertStage(a2b, cmsAT_END,
                           cmsStageAllocToneCurves(nullptr, cmsUInt32Number(channels), nullptr));
    cmsPipelineInsertStage(
        a2b, cmsAT_END,
        cmsStageAllocCLut16bit(nullptr, 2, cmsUInt32Number(channels), 3, back.data()));
    cmsPipelineInsertStage(a2b, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsWriteTag(p, cmsSigAToB0Tag, a2b);
    cmsWriteTag(p, cmsSigAToB1Tag, a2b);
    cmsWriteTag(p, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsPipelineFree(b2a);
    cmsPipelineFree(a2b);
    return saveProfile(p);
}

// A CMYK output profile that prints every colour with black alone, black
// = 1 - L* / 100.
std::vector<uint8_t> blackOnlyCmykProfile()
{
    return lightnessProfile(cmsSigCmykData, 4, 0b1000);
}

// A gray output profile (gamma 2.2).
std::vector<uint8_t> grayProfile()
{
    cmsToneCurve *gamma = cmsBuildGamma(nullptr, 2.2);
    cmsHPROFILE p = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
    cmsFreeToneCurve(gamma);
    return saveProfile(p);
}

// An image's profile changes what its values mean: 128 in a linear RGB
// profile is half the light (L* 76), in sRGB L* 54.
TEST(Icc, InputProfileIsUsed)
{
    const fchost::Separator srgb(jobFor(4));
    const fchost::Separator linear(jobFor(4), linearRgbProfile());
    EXPECT_NEAR(printedL(4, inksOf(linear, 128, 128, 128)), 76.07, 1.5);
    EXPECT_NEAR(printedL(4, inksOf(srgb, 128, 128, 128)), 53.59, 1.5);
}

// An output profile replaces the model: this one prints black alone.
TEST(Icc, OutputProfileIsUsed)
{
    TempDir dir;
    const std::vector<uint8_t> bytes = blackOnlyCmykProfile();
    fchost::JobSettings job = jobFor(4);
    job.outputProfile = dir.file("black.icc", std::string(bytes.begin(), bytes.end()));
    const fchost::Separator sep(job);
    for (const auto &px : std::vector<std::array<uint8_t, 3>>{
             {128, 128, 128}, {200, 60, 60}, {255, 255, 255}, {0, 0, 0}}) {
        const std::array<int, 6> ink = inksOf(sep, px[0], px[1], px[2]);
        const float *lin = fchost::srgbDecodeTable();
        const double l = fchost::linearRgbToLab(lin[px[0]], lin[px[1]], lin[px[2]]).l;
        EXPECT_EQ(ink[0] + ink[1] + ink[2], 0) << int(px[0]);
        EXPECT_NEAR(ink[3], 255 * (1 - l / 100), 8) << int(px[0]);
    }
    // A CMYK profile does not fit a three-plane job.
    job.planes = 3;
    EXPECT_THROW(fchost::Separator{job}, fchost::Error);
}

// Every plane count takes the profiles of its ink space and prints through
// them: a mid gray lays ink, white none.  Profiles of other spaces are
// refused with the job's plane count named.
TEST(Icc, EveryPlaneCountPrintsThroughTheProfilesItTakes)
{
    TempDir dir;
    const struct {
        const char *name;
        std::vector<uint8_t> bytes;
    } profiles[] = {
        {"gray", grayProfile()},
        {"rgb", linearRgbProfile()},
        {"cmy", lightnessProfile(cmsSigCmyData, 3, 0b111)},
        {"cmyk", blackOnlyCmykProfile()},
    };
    const std::map<int, std::set<std::string>> takes = {
        {1, {"gray"}}, {3, {"rgb", "cmy"}}, {4, {"cmyk"}}, {6, {"rgb", "cmy"}}};
    for (const auto &[planes, fits] : takes)
        for (const auto &profile : profiles) {
            SCOPED_TRACE(std::to_string(planes) + " planes, " + profile.name + " profile");
            fchost::JobSettings job = jobFor(planes);
            job.outputProfile = dir.file(std::string(profile.name) + ".icc",
                                         std::string(profile.bytes.begin(), profile.bytes.end()));
            if (!fits.count(profile.name)) {
                EXPECT_THROW(fchost::Separator{job}, fchost::Error);
                continue;
            }
            const fchost::Separator sep(job);
            for (int channels : {1, 3}) {
                const uint8_t gray[3] = {110, 110, 110}, white[3] = {255, 255, 255};
                uint8_t dark[6] = {}, paper[6] = {};
                uint8_t *darkRows[6], *paperRows[6];
                for (int p = 0; p < 6; ++p)
                    darkRows[p] = &dark[p], paperRows[p] = &paper[p];
                sep.separateRow(gray, channels, 1, darkRows);
                sep.separateRow(white, channels, 1, paperRows);
                int ink = 0, none = 0;
                for (int p = 0; p < planes; ++p)
                    ink += dark[p], none += paper[p];
                EXPECT_GT(ink, 100) << channels << " channels";
                EXPECT_EQ(none, 0) << channels << " channels";
            }
        }
}

// A PNG's iCCP chunk comes with the image and steers its separation.
TEST(Icc, PngEmbeddedProfileIsRead)
{
    TempDir dir;
    const std::vector<uint8_t> profile = linearRgbProfile();
    const std::string path = (dir.path / "lin.png").string();
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, 4, 2, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_iCCP(png, info, "linear", PNG_COMPRESSION_TYPE_BASE, profile.data(),
                 png_uint_32(profile.size()));
    png_write_info(png, info);
    std::vector<uint8_t> row(12, 128);
    for (int y = 0; y < 2; ++y)
        png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);

    const fchost::Image img = fchost::readImage(path);
    EXPECT_EQ(img.iccProfile, profile);
    fchost::JobSettings job = jobFor(4);
    job.width = 4;
    const fchost::Separator sep(job, img.iccProfile);
    EXPECT_NEAR(printedL(4, inksOf(sep, 128, 128, 128)), 76.07, 1.5);

    fchost::Image plain = img;
    plain.iccProfile.clear();
    fchost::writePng((dir.path / "plain.png").string(), plain);
    EXPECT_TRUE(fchost::readImage((dir.path / "plain.png").string()).iccProfile.empty());
}

// ------------------------------------------------------------ linearisation

TEST(Linearisation, MeasuredDotGainIsUndone)
{
    // Cyan at amount 128 measures as three quarters of the way to solid
    // (Murray-Davies): asking for coverage 0.75 must give amount 128.
    const double solid = 1.2, mid = -std::log10(1 - 0.75 * (1 - std::pow(10.0, -solid)));
    const std::string text = "fc-linearisation 1\n# measured\ncyan 0 0\ncyan 128 " +
                             std::to_string(mid) + "\n\ncyan 255 " + std::to_string(solid) +
                             "   # solid\nblack 0 0.1\nblack 255 1.6\n";
    const fchost::colour::ToneCurves t = fchost::colour::parseLinearisation(text, "lin", 3);
    ASSERT_EQ(t.curves.size(), 3u);
    EXPECT_NEAR(t.apply(0, 0.75), 128, 0.5);
    EXPECT_NEAR(t.apply(0, 0.0), 0, 1e-6);
    EXPECT_NEAR(t.apply(0, 1.0), 255, 1e-6);
    EXPECT_NEAR(t.apply(1, 0.5), 127.5, 1e-3); // magenta not named: unchanged

    // Through a job: the cyan of a mid cyan colour drops.
    TempDir dir;
    fchost::JobSettings job = jobFor(3);
    job.linearisation = dir.file("lin.txt", text);
    const int calibrated = inksOf(fchost::Separator(job), 128, 255, 255)[0];
    const int model = inksOf(fchost::Separator(jobFor(3)), 128, 255, 255)[0];
    EXPECT_LT(calibrated + 20, model);
}

// Separators of equal settings share their tables; a linearisation file
// rewritten between two of them is read anew.
TEST(Linearisation, ChangedFileMakesANewSeparation)
{
    TempDir dir;
    fchost::JobSettings job = jobFor(3);
    job.linearisation = dir.file("lin.txt", "fc-linearisation 1\ncyan 0 0\ncyan 255 1.2\n");
    const int first = inksOf(fchost::Separator(job), 128, 255, 255)[0];
    EXPECT_EQ(inksOf(fchost::Separator(job), 128, 255, 255)[0], first);
    dir.file("lin.txt", "fc-linearisation 1\ncyan 0 0\ncyan 128 1.0\ncyan 255 1.2\n");
    EXPECT_LT(inksOf(fchost::Separator(job), 128, 255, 255)[0] + 20, first);
    dir.file("lin.txt", "fc-linearisation 1\ncyan 0 0\ncyan 255 1.2\n");
    EXPECT_EQ(inksOf(fchost::Separator(job), 128, 255, 255)[0], first);
}

TEST(Linearisation, BadFilesNameTheLine)
{
    struct Case {
        const char *text;
        const char *message;
    } cases[] = {
        {"", "empty linearisation file"},
        {"cyan 0 0\n", "lin:1: not a linearisation file"},
        {"fc-linearisation 2\n", "lin:1: linearisation format version 2"},
        {"fc-linearisation 1\nmauve 0 0\n", "lin:2: unknown ink \"mauve\""},
        {"fc-linearisation 1\ncyan 0\n", "lin:2: expected \"ink amount density\""},
        {"fc-linearisation 1\ncyan 0 0\ncyan 256 1\n", "lin:3: ink amount \"256\""},
        {"fc-linearisation 1\ncyan 0 0\ncyan 12.5 1\n", "lin:3: ink amount \"12.5\""},
        {"fc-linearisation 1\ncyan 0 0\ncyan 255 x\n", "lin:3: density \"x\""},
        {"fc-linearisation 1\ncyan 0 0\ncyan 255 nan\n", "lin:3: density \"nan\""},
        {"fc-linearisation 1\ncyan 0 0\ncyan 100 1\ncyan 90 1.1\n", "lin:4: cyan: amounts must"},
        {"fc-linearisation 1\ncyan 0 0\ncyan 100 1\ncyan 200 0.9\n", "lin:4: cyan: density falls"},
        {"fc-linearisation 1\ncyan 10 0\n", "lin:2: cyan: the first step must be amount 0"},
        {"fc-linearisation 1\ncyan 0 0\ncyan 200 1\n", "lin: cyan: the last step must be"},
        {"fc-linearisation 1\ncyan 0 0.2\ncyan 255 0.2\n", "lin: cyan: solid is no darker"},
    };
    for (const Case &c : cases) {
        try {
            fchost::colour::parseLinearisation(c.text, "lin", 4);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const fchost::Error &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << e.what() << " / wanted " << c.message;
        }
    }
}

// ------------------------------------------------------- queues and charts

TEST(QueueProfile, OnlyPlainNamesInsideTheDirectory)
{
    TempDir dir;
    dir.file("plain-paper.icc", "x");
    EXPECT_EQ(fchost::queueOutputProfile("plain-paper.icc", dir.path.string()),
              (dir.path / "plain-paper.icc").string());
    EXPECT_EQ(fchost::queueOutputProfile("", dir.path.string()), "");
    EXPECT_EQ(fchost::queueOutputProfile("none", dir.path.string()), "");
    for (const char *bad : {"../etc/passwd", "a/b.icc", ".hidden", "..", "x y.icc", "p\n.icc"})
        EXPECT_THROW(fchost::queueOutputProfile(bad, dir.path.string()), fchost::Error) << bad;
    EXPECT_THROW(fchost::queueOutputProfile("missing.icc", dir.path.string()), fchost::Error);
}

TEST(CalibrationChart, WedgesRiseFromPaperToSolidForEveryInk)
{
    for (int quality : {2, 4}) {
        fchost::JobSettings job = jobFor(6);
        job.quality = quality;
        const fchost::PlaneSet chart = fchost::renderCalibrationChart(job);
        const std::vector<int> &steps = fchost::calibrationSteps();
        ASSERT_EQ(steps.front(), 0);
        ASSERT_EQ(steps.back(), 255);
        const uint32_t depth = uint32_t(fchost::dataDepth(quality));
        for (int p = 0; p < 6; ++p) {
            // Patch s of ink p: 120 pixels square at (16 + 128 s, 16 + 160 p).
            uint64_t previous = 0;
            for (size_t s = 0; s < steps.size(); ++s) {
                uint64_t dots = 0, elsewhere = 0;
                for (uint32_t y = 16 + 160 * uint32_t(p); y < 136 + 160 * uint32_t(p); ++y)
                    for (uint32_t x = (16 + 128 * uint32_t(s)) * depth;
                         x < (136 + 128 * uint32_t(s)) * depth; ++x) {
                        dots += chart.dot(p, x, y);
                        elsewhere += chart.dot((p + 1) % 6, x, y);
                    }
                EXPECT_EQ(elsewhere, 0u);
                const double cover = double(dots) / (120.0 * 120 * depth);
                EXPECT_NEAR(cover, steps[s] / 255.0, 0.02) << "ink " << p << " step " << s;
                EXPECT_GE(dots, previous);
                previous = dots;
            }
        }
    }
}

// ------------------------------------------------------------------ fcformat

#ifdef FCFORMAT
int runFcformat(const TempDir &dir, const std::string &args, std::string &err)
{
    const std::string cmd =
        "cd '" + dir.path.string() + "' && '" FCFORMAT "' " + args + " >/dev/null 2>stderr.txt";
    const int status = std::system(cmd.c_str());
    std::ifstream in(dir.path / "stderr.txt");
    err.assign(std::istreambuf_iterator<char>(in), {});
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The profile given to fcformat is the one that prints: this one lays
// every colour in black alone.
TEST(Fcformat, OutputProfileAndCalibrationOptions)
{
    TempDir dir;
    const std::vector<uint8_t> profile = blackOnlyCmykProfile();
    dir.file("black.icc", std::string(profile.begin(), profile.end()));
    fchost::Image img;
    img.width = 48;
    img.height = 16;
    img.channels = 3;
    img.pixels.assign(size_t(48) * 16 * 3, 0);
    for (size_t i = 0; i < img.pixels.size(); i += 3)
        img.pixels[i] = 200, img.pixels[i + 1] = 60, img.pixels[i + 2] = 90;
    fchost::writePng((dir.path / "red.png").string(), img);

    std::string err;
    ASSERT_EQ(runFcformat(dir, "red.png --save-planes p -o p.prn", err), 0) << err;
    ASSERT_EQ(runFcformat(dir, "red.png --icc black.icc --save-planes q -o q.prn", err), 0) << err;
    const auto dots = [&](const char *sub, int plane) {
        return fchost::readPlanePbm((dir.path / sub / fchost::planeFileName(1, plane)).string())
            .countDots(0);
    };
    EXPECT_GT(dots("p", 1), 0u); // the model prints red in magenta and yellow
    for (int p = 0; p < 3; ++p)
        EXPECT_EQ(dots("q", p), 0u) << p;
    EXPECT_GT(dots("q", 3), 0u);

    // One plane through a gray profile prints (it once gave a blank page).
    const std::vector<uint8_t> gray = grayProfile();
    dir.file("gray.icc", std::string(gray.begin(), gray.end()));
    ASSERT_EQ(runFcformat(dir, "red.png --planes 1 --icc gray.icc --save-planes g -o g.prn", err),
              0)
        << err;
    EXPECT_GT(dots("g", 0), 48u * 16 / 2);

    EXPECT_EQ(runFcformat(dir, "--calibration-chart --planes 3 -o c.prn", err), 0) << err;
    EXPECT_EQ(runFcformat(dir, "red.png --icc black.icc --planes 3 -o x.prn", err), 1);
    EXPECT_NE(err.find("black.icc: output ICC profile does not fit a 3-plane job"),
              std::string::npos)
        << err;
    dir.file("bad.txt", "fc-linearisation 1\ncyan 0 0\ncyan 255 -1\n");
    EXPECT_EQ(runFcformat(dir, "red.png --linearisation bad.txt -o x.prn", err), 1);
    EXPECT_NE(err.find("bad.txt:3: density \"-1\""), std::string::npos) << err;
    EXPECT_EQ(runFcformat(dir, "red.png --ink-limit 90 -o x.prn", err), 2);
}
#endif

} // namespace
