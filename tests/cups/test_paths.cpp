// One page through the three front ends: fcformat on an image file,
// rastertofc on CUPS raster, and the printer application's page path
// (its layout of a full-page raster, then the host library's line converter
// and job model, as its driver calls them).  The same pixels with the same
// settings print the same dots.
#include "cupstest.h"
#include "fchost.h"
#include "fchost_cups.h"
#include "layout.h"

#include <gtest/gtest.h>

using namespace cupstest;

namespace {

constexpr uint32_t kWidth = 320, kHeight = 200; // a multiple of 16: the app's window

// The page's pixels: smooth ramps, so the halftoner's every decision shows.
uint8_t sample(uint32_t x, uint32_t y, int c)
{
    switch (c) {
    case 0: return uint8_t(x * 255 / kWidth);
    case 1: return uint8_t(y * 255 / kHeight);
    default: return uint8_t((x + 2 * y) % 256);
    }
}

// Dots of a decoded page over the image, plane by plane.
std::vector<std::vector<uint8_t>> dotsOf(const fcdecode::Reconstruction &rec)
{
    EXPECT_EQ(rec.pages.size(), 1u);
    std::vector<std::vector<uint8_t>> out;
    if (rec.pages.empty())
        return out;
    const fcdecode::Page &page = rec.pages[0];
    for (const fcdecode::Plane &plane : page.planes) {
        std::vector<uint8_t> dots(size_t(kWidth) * kHeight, 0);
        for (int y = 0; y < std::min<int>(plane.height, kHeight); ++y)
            for (int x = 0; x < std::min<int>(plane.width, kWidth); ++x)
                dots[size_t(y) * kWidth + x] = plane.at(x, y) ? 1 : 0;
        out.push_back(std::move(dots));
    }
    for (uint64_t off : page.offPage)
        EXPECT_EQ(off, 0u);
    return out;
}

std::vector<uint8_t> throughFcformat(int channels, int planes)
{
    TempDir dir;
    std::string image = (channels == 1 ? "P5 " : "P6 ") + std::to_string(kWidth) + " " +
                        std::to_string(kHeight) + " 255\n";
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x)
            for (int c = 0; c < channels; ++c)
                image += char(sample(x, y, c));
    writeText(dir.file("page.pnm"), image);
    const Result r = run({FC_TEST_FCFORMAT, "--planes", std::to_string(planes), "--quality", "2",
                          "--pass-class", "1", "-o", dir.file("page.prn"), dir.file("page.pnm")});
    EXPECT_EQ(r.status, 0) << r.err;
    return fctest::readBytes(dir.file("page.prn"));
}

std::vector<uint8_t> throughRastertofc(unsigned cs, int channels)
{
    RasterPage page;
    page.header = header(cs, kWidth, kHeight);
    page.paint = [channels](uint32_t y, uint8_t *row) {
        for (uint32_t x = 0; x < kWidth; ++x)
            for (int c = 0; c < channels; ++c)
                row[size_t(x) * channels + c] = sample(x, y, c);
    };
    const Result r = run(filterArgs(FC_TEST_RASTERTOFC), {}, raster({page}));
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// The printer application's page: a full-page raster with the image inside
// the unprintable edges, laid out and converted as its driver does.
std::vector<uint8_t> throughAppDriver(unsigned cs, int channels, fcapp::Cartridges cartridges,
                                      fcapp::ColourMode mode)
{
    const uint32_t side = fchost::dotsFor(fchost::kMarginHundredthsMm.left, 300);
    const uint32_t top = fchost::dotsFor(fchost::kMarginHundredthsMm.top, 300);
    const uint32_t bottom = fchost::dotsFor(fchost::kMarginHundredthsMm.bottom, 300);
    cups_page_header2_t h = header(cs, kWidth + 2 * side, kHeight + top + bottom);
    fchost::RasterFormat format;
    EXPECT_EQ(fchost::rasterFormatOf(h, format), "");
    fcapp::PageOptions options;
    options.cartridges = cartridges;
    options.mode = mode;
    const fchost::PagePlan layout = fcapp::planPage(h, format, options);
    EXPECT_EQ(layout.columns, kWidth);
    EXPECT_EQ(layout.rows, kHeight);
    const fchost::JobSettings &settings = layout.job;

    std::vector<uint8_t> out;
    fchost::PrintJob print(fctest::recordInto(out));
    print.startPage(settings);
    fchost::LineConverter lines(format, settings, layout.firstColumn);
    std::vector<uint8_t> line(h.cupsBytesPerLine);
    for (uint32_t y = 0; y < h.cupsHeight; ++y) {
        std::fill(line.begin(), line.end(), 255); // white paper around the image
        const bool inside = y >= layout.firstRow && y < layout.firstRow + layout.rows;
        if (!inside)
            continue;
        for (uint32_t x = 0; x < kWidth; ++x)
            for (int c = 0; c < channels; ++c)
                line[size_t(side + x) * channels + c] = sample(x, y - layout.firstRow, c);
        print.outputRow(int32_t(y - layout.firstRow), lines.convert(line.data()));
    }
    print.endPage();
    print.end();
    return out;
}

struct PathCase {
    const char *name;
    unsigned cs;
    int channels, planes;
    fcapp::Cartridges cartridges;
    fcapp::ColourMode mode;
};

void PrintTo(const PathCase &c, std::ostream *os)
{
    *os << c.name;
}

class SamePage : public testing::TestWithParam<PathCase> {};

TEST_P(SamePage, PrintsTheSameDotsThroughEveryFrontEnd)
{
    const PathCase &c = GetParam();
    const auto fromTool = dotsOf(decode(throughFcformat(c.channels, c.planes), c.planes, 0, 0));
    // rastertofc places the raster at the imaging box: 18 pt is 75 columns,
    // 10 past the page-start margin; 12 pt is 50 rows.
    const auto fromFilter = dotsOf(decode(throughRastertofc(c.cs, c.channels), c.planes, 50, 10));
    const auto fromApp =
        dotsOf(decode(throughAppDriver(c.cs, c.channels, c.cartridges, c.mode), c.planes, 0, 0));
    ASSERT_EQ(fromTool.size(), size_t(c.planes));
    uint64_t dots = 0;
    for (const auto &plane : fromTool)
        dots += uint64_t(std::count(plane.begin(), plane.end(), 1));
    EXPECT_GT(dots, uint64_t(kWidth) * kHeight / 4) << "the page has ink";
    EXPECT_TRUE(fromFilter == fromTool) << "rastertofc differs from fcformat";
    EXPECT_TRUE(fromApp == fromTool) << "the printer application differs from fcformat";
}

INSTANTIATE_TEST_SUITE_P(
    Models, SamePage,
    testing::Values(PathCase{"GrayOnBlack", CUPS_CSPACE_SW, 1, 1, fcapp::Cartridges::BlackAndColour,
                             fcapp::ColourMode::Monochrome},
                    PathCase{"RgbOnSixInks", CUPS_CSPACE_SRGB, 3, 6, fcapp::Cartridges::TwoColour,
                             fcapp::ColourMode::Colour}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
