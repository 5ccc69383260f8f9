// rastertofc and commandtofc run as CUPS runs them: arguments, environment,
// raster or a command file on standard input, the stream on standard output.
#include "cupstest.h"
#include "fccups.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <memory>

using namespace cupstest;

namespace {

// A page with a solid block of full ink in channel `channel` (8-bit chunky).
RasterPage blockPage(unsigned cs, uint32_t width, uint32_t height, int channel, uint32_t x0 = 100,
                     uint32_t x1 = 300, uint32_t y0 = 50, uint32_t y1 = 150)
{
    // By default the block covers columns 100 to 299 and rows 50 to 149, which is 200 x 100 =
    // 20000 dots; many counts below rest on that number. The colour space must be one where 255
    // means full ink.
    RasterPage page;
    page.header = header(cs, width, height);
    const int channels = int(page.header.cupsBitsPerPixel / 8);
    // The painter captures its values by copy because it runs later, when raster() writes the page
    // and this function has returned.
    page.paint = [=](uint32_t y, uint8_t *row) {
        if (y < y0 || y >= y1)
            return;
        for (uint32_t x = x0; x < x1; ++x)
            row[size_t(x) * channels + channel] = 255;
    };
    return page;
}

// Size of one page in the raster stream. The 4-byte sync word at the start of the stream is not
// included, so callers that cut a stream at a page boundary add 4 once.
size_t headerAndRows(const cups_page_header2_t &h, uint32_t rows)
{
    return 1796 + size_t(rows) * h.cupsBytesPerLine; // uncompressed page header + rows
}

bool hasLine(const std::string &err, const std::string &prefix)
{
    // Matches the prefix only at the start of a line, the place where CUPS looks for message
    // keywords, so the same words inside another message do not count.
    return err.rfind(prefix, 0) == 0 || err.find("\n" + prefix) != std::string::npos;
}

TEST(RasterFilter, PrintsEveryPageWithInkWhereTheRasterHasIt)
{
    // Page 1 has its block in channel 3, black, and page 2 in channel 0, cyan, so ink carried over
    // from one page to the next would show up in the wrong plane.
    const std::vector<uint8_t> input = raster(
        {blockPage(CUPS_CSPACE_CMYK, 640, 200, 3), blockPage(CUPS_CSPACE_CMYK, 640, 200, 0)});
    const Result r = run(filterArgs(FC_TEST_RASTERTOFC), {}, input);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(hasLine(r.err, "PAGE: 1 1")) << r.err;
    EXPECT_TRUE(hasLine(r.err, "PAGE: 2 1")) << r.err;
    EXPECT_TRUE(hasLine(r.err, "ATTR: job-media-progress=")) << r.err;
    EXPECT_TRUE(hasLine(r.err, "INFO: Page 1: ink dots cyan 0, magenta 0, yellow 0, black 20000"))
        << r.err;
    // The job line adds up the inks of all pages and lists black first, unlike the page line
    // above, which follows the order of the planes.
    EXPECT_TRUE(hasLine(r.err, "INFO: Job: ink dots black 20000, cyan 20000")) << r.err;
    EXPECT_TRUE(hasLine(r.err, "ATTR: marker-levels=")) << r.err;
    EXPECT_EQ(countCommands(r.out, fcdecode::Kind::PageStart), 2u);
    EXPECT_EQ(countCommands(r.out, fcdecode::Kind::Eject), 2u);

    // 50 and 10 are the top and left offsets the driver plans for this header at 300 dpi. With
    // them the decoded dots have the same coordinates as the raster.
    const fcdecode::Reconstruction rec = decode(r.out, 4, 50, 10);
    ASSERT_EQ(rec.pages.size(), 2u);
    // Page 1: black exactly over the block, nothing elsewhere.
    EXPECT_EQ(dotsIn(rec.pages[0], 3, 100, 50, 300, 150), 20000u);
    // The count over the whole page equals the count in the block, so no black dot lies outside
    // it.
    EXPECT_EQ(dotsIn(rec.pages[0], 3, 0, 0, 640, 200), 20000u);
    EXPECT_EQ(dotsIn(rec.pages[0], 0, 0, 0, 640, 200), 0u);
    EXPECT_EQ(dotsIn(rec.pages[1], 0, 100, 50, 300, 150), 20000u);
    EXPECT_EQ(dotsIn(rec.pages[1], 3, 0, 0, 640, 200), 0u);
}

TEST(RasterFilter, PagesMayChangeColourModelAndResolution)
{
    RasterPage wide = blockPage(CUPS_CSPACE_K, 1280, 100, 0);
    // Only the horizontal resolution changes. 1280 columns at 600 dpi are as wide on paper as the
    // 640 of the other two pages.
    wide.header.HWResolution[0] = 600;
    const std::vector<uint8_t> input = raster(
        {blockPage(CUPS_CSPACE_CMYK, 640, 100, 3), blockPage(CUPS_CSPACE_K, 640, 100, 0), wide});
    const Result r = run(filterArgs(FC_TEST_RASTERTOFC), {}, input);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(hasLine(r.err, "PAGE: 3 1")) << r.err;
    // The decoder takes one plane count for a whole stream, and these pages differ in theirs. So
    // the stream is only parsed and its pages are counted.
    EXPECT_TRUE(fcdecode::parse(r.out).ok());
    EXPECT_EQ(countCommands(r.out, fcdecode::Kind::Eject), 3u);
}

TEST(RasterFilter, PrintQualityChoosesOneTwoOrFourPasses)
{
    // The same page: each step up in quality doubles the swaths over it,
    // except at 600x300 where best stays at two passes.
    auto swaths = [](unsigned xres, unsigned quality) {
        // The width grows with the resolution, 640 columns at 300 dpi and 1280 at 600, so the
        // paper area stays the same. The block is as wide as the 300 dpi page and runs over all
        // 400 rows, so there is ink to print all the way down.
        RasterPage page = blockPage(CUPS_CSPACE_CMYK, 640 * xres / 300, 400, 0, 0, 640, 0, 400);
        page.header.HWResolution[0] = xres;
        page.header.cupsInteger[1] = quality;
        const Result r = run(filterArgs(FC_TEST_RASTERTOFC), {}, raster({page}));
        EXPECT_EQ(r.status, 0) << r.err;
        return double(countCommands(r.out, fcdecode::Kind::Swath));
    };
    const double draft = swaths(300, fccups::kQualityDraft);
    // The ratios are compared with a tolerance of ten percent, which leaves room for a few swaths
    // more or fewer at the ends of the page.
    EXPECT_NEAR(swaths(300, fccups::kQualityNormal) / draft, 2.0, 0.2);
    EXPECT_NEAR(swaths(300, fccups::kQualityHigh) / draft, 4.0, 0.4);
    const double draft600 = swaths(600, fccups::kQualityDraft);
    EXPECT_NEAR(swaths(600, fccups::kQualityNormal) / draft600, 2.0, 0.2);
    EXPECT_NEAR(swaths(600, fccups::kQualityHigh) / draft600, 2.0, 0.2);
}

// A client's raster: full Letter pages at 300 dpi of a PWG type (black_1,
// sgray_8, srgb_8), written as PWG or as Apple raster, with a block of
// full ink (black, gray 0 or red) at [x0, x1) x [y0, y1).
std::vector<uint8_t> clientRaster(bool apple, const char *type, uint32_t x0, uint32_t x1,
                                  uint32_t y0, uint32_t y1)
{
    cups_page_header2_t h;
    cupsRasterInitPWGHeader(&h, pwgMediaForPWG("na_letter_8.5x11in"), type, 300, 300, "one-sided",
                            nullptr);
    h.cupsInteger[0] = 1; // pages in the document, which Apple raster states
    // mkstemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char name[] = "/tmp/fc-pwg-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0)
        throw std::runtime_error("mkstemp failed");
    cups_raster_t *r = cupsRasterOpen(fd, apple ? CUPS_RASTER_WRITE_APPLE : CUPS_RASTER_WRITE_PWG);
    cupsRasterWriteHeader2(r, &h);
    std::vector<uint8_t> row(h.cupsBytesPerLine);
    // In black_1 a set bit is ink and blank rows are 0. In the 8-bit types 255 is white, so blank
    // rows are filled with 255 and ink is written as 0.
    const bool bits = h.cupsBitsPerColor == 1;
    // This is 0 for black_1, whose pixels are smaller than a byte; it is used only for the 8-bit
    // types.
    const int channels = int(h.cupsBitsPerPixel / 8);
    for (uint32_t y = 0; y < h.cupsHeight; ++y) {
        std::fill(row.begin(), row.end(), bits ? 0 : 255);
        // The row test sits in the loop condition, so rows outside the block are written blank.
        // With three channels only green and blue are cleared, which leaves pure red; gray clears
        // its one channel to black.
        for (uint32_t x = x0; y >= y0 && y < y1 && x < x1; ++x) {
            if (bits)
                row[x / 8] |= uint8_t(0x80 >> (x % 8));
            else
                for (int c = channels == 3 ? 1 : 0; c < channels; ++c)
                    row[size_t(x) * channels + c] = 0;
        }
        cupsRasterWritePixels(r, row.data(), unsigned(row.size()));
    }
    // cupsRasterClose flushes and frees the stream but leaves the descriptor open, hence the
    // separate close. Reading the file back has to wait until after this.
    cupsRasterClose(r);
    ::close(fd);
    std::vector<uint8_t> bytes = fctest::readBytes(name);
    ::unlink(name);
    return bytes;
}

// The page the PPD's rasteriser makes of the same picture: the imageable
// area (18 pt left and right, 12 pt top, 36 pt bottom), the block moved with it.
std::vector<uint8_t> rasteriserPage(unsigned cs, unsigned bits, unsigned quality, uint32_t x0,
                                    uint32_t x1, uint32_t y0, uint32_t y1)
{
    RasterPage page;
    // A Letter page is 2550 x 3300 dots at 300 dpi. Taking off 75 columns on each side, 50 rows at
    // the top and 150 at the bottom leaves 2400 x 3100.
    page.header = header(cs, 2400, 3100, 300, bits);
    // This page states its quality in the header. The client's raster gets it from the job options
    // instead.
    page.header.cupsInteger[1] = quality;
    const int channels = int(page.header.cupsBitsPerPixel / 8);
    page.paint = [=](uint32_t y, uint8_t *row) {
        if (bits != 1)
            std::fill(row, row + size_t(2400) * channels, 255);
        // The block moves left by 75 columns and up by 50 rows, so columns 400 to 899 become 325
        // to 824. The values are unsigned, so x0 must be at least 75; adding 50 to y avoids the
        // same limit for the rows.
        for (uint32_t x = x0 - 75; y + 50 >= y0 && y + 50 < y1 && x < x1 - 75; ++x) {
            if (bits == 1)
                row[x / 8] |= uint8_t(0x80 >> (x % 8));
            else
                for (int c = channels == 3 ? 1 : 0; c < channels; ++c)
                    row[size_t(x) * channels + c] = 0;
        }
    };
    return raster({page});
}

// PWG and Apple raster come to rastertofc as clients make them: the page is
// cut to the imageable area and printed as the rasteriser's page of that
// area would be, in the queue's colour model and quality, the PPD's
// defaults where the job says nothing.
TEST(RasterFilter, ClientRasterPrintsAsTheRasterisersPage)
{
    // type and options describe the client's job, while cs, bits and quality describe the
    // rasteriser page it has to equal. Where the options name no quality, normal is expected as
    // the PPD's default.
    struct Case {
        bool apple;
        const char *type;
        const char *options;
        unsigned cs, bits, quality;
    };
    const Case cases[] = {
        {false, "black_1", "ColorModel=Gray", CUPS_CSPACE_K, 1, fccups::kQualityNormal},
        {false, "sgray_8", "ColorModel=Gray cupsPrintQuality=Draft", CUPS_CSPACE_SW, 8,
         fccups::kQualityDraft},
        {true, "sgray_8", "print-color-mode=monochrome print-quality=5", CUPS_CSPACE_SW, 8,
         fccups::kQualityHigh},
        {true, "srgb_8", "ColorModel=Photo", CUPS_CSPACE_SRGB, 8, fccups::kQualityNormal},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.apple ? "apple " : "pwg ") + c.type + " " + c.options);
        const std::vector<std::string> env = {std::string("PPD=") + FC_TEST_PPD};
        const Result direct = run(filterArgs(FC_TEST_RASTERTOFC, c.options), env,
                                  clientRaster(c.apple, c.type, 400, 900, 300, 700));
        ASSERT_EQ(direct.status, 0) << direct.err;
        // This run gets no job options. Its settings come from the page header and the PPD, which
        // makes it the reference for the options of the first run.
        const Result cut = run(filterArgs(FC_TEST_RASTERTOFC), env,
                               rasteriserPage(c.cs, c.bits, c.quality, 400, 900, 300, 700));
        ASSERT_EQ(cut.status, 0) << cut.err;
        // Two streams without any ink could also be equal, so the comparison counts only if
        // something was printed.
        EXPECT_GT(countCommands(direct.out, fcdecode::Kind::Swath), 0u);
        EXPECT_TRUE(direct.out == cut.out);
    }
}

// The colour model sets the planes whatever the client's colour space, and
// the quality the passes; the block lands inside the imageable area.
TEST(RasterFilter, ClientRasterTakesTheQueuesColourModelAndQuality)
{
    const std::vector<std::string> env = {std::string("PPD=") + FC_TEST_PPD};
    const std::vector<uint8_t> page = clientRaster(false, "srgb_8", 400, 900, 300, 700);
    // Runs the same sRGB page under other options, checks that ink lands in the block and returns
    // the number of swaths. The plane count passed in has to match the colour model in the
    // options.
    auto swaths = [&](const std::string &options, int planes) {
        const Result r = run(filterArgs(FC_TEST_RASTERTOFC, options), env, page);
        EXPECT_EQ(r.status, 0) << r.err;
        const fcdecode::Reconstruction rec = decode(r.out, planes, 50, 10);
        EXPECT_EQ(rec.pages.size(), 1u);
        uint64_t dots = 0;
        // The checks above do not stop the lambda, so the loop tests for a missing page before it
        // uses one. The dots are added over all planes because a red block may leave some of them
        // blank. Columns 400 to 899 of the sheet are 325 to 824 here, and rows 300 to 699 are 250
        // to 649.
        for (int p = 0; p < planes && !rec.pages.empty(); ++p)
            dots += dotsIn(rec.pages[0], p, 325, 250, 825, 650);
        EXPECT_GT(dots, 0u) << options;
        return double(countCommands(r.out, fcdecode::Kind::Swath));
    };
    const double draft = swaths("ColorModel=CMYK cupsPrintQuality=Draft", 4);
    // High quality needs four passes at 300 dpi and draft one, hence about four times the swaths.
    EXPECT_NEAR(swaths("ColorModel=CMYK cupsPrintQuality=High", 4) / draft, 4.0, 0.4);
    EXPECT_GT(swaths("ColorModel=CMY", 3), 0);
    EXPECT_GT(swaths("", 4), 0); // the PPD's default: CMYK, normal
}

// A queue's output profile (FCOutputProfile, a file in the profile
// directory) replaces the built-in model for RGB pages; a name that leaves
// the directory, or a missing profile, fails the job before any output.
TEST(RasterFilter, OutputProfileFromTheQueue)
{
    // The profile comes with Ghostscript. Where it is not installed the test is skipped and does
    // not fail.
    const std::string icc = "/usr/share/color/icc/ghostscript/default_rgb.icc";
    if (!std::filesystem::exists(icc))
        GTEST_SKIP() << icc << " is not installed";
    TempDir profiles;
    // The option accepts a file name inside the profile directory, so the profile is copied to a
    // directory of the test's own.
    std::filesystem::copy_file(icc, profiles.file("rgb.icc"));
    RasterPage page;
    page.header = header(CUPS_CSPACE_SRGB, 320, 64);
    page.paint = [](uint32_t, uint8_t *row) {
        // Green runs from 0 at the left to 255 in column 319 over fixed red and blue. Such mixed
        // tones come out differently under another profile or ink limit.
        for (uint32_t x = 0; x < 320; ++x) {
            row[3 * x] = 200;
            row[3 * x + 1] = uint8_t(x * 255 / 319);
            row[3 * x + 2] = 90;
        }
    };
    const std::vector<uint8_t> input = raster({page});
    const std::vector<std::string> env = {"FC_PROFILE_DIR=" + profiles.path};
    // The run without the option is the baseline: "none" must give the same bytes, while a profile
    // or a lower ink limit must change them.
    const Result model = run(filterArgs(FC_TEST_RASTERTOFC), env, input);
    const Result none = run(filterArgs(FC_TEST_RASTERTOFC, "FCOutputProfile=none"), env, input);
    const Result profiled =
        run(filterArgs(FC_TEST_RASTERTOFC, "FCOutputProfile=rgb.icc"), env, input);
    ASSERT_EQ(model.status, 0) << model.err;
    ASSERT_EQ(profiled.status, 0) << profiled.err;
    EXPECT_EQ(none.out, model.out);
    EXPECT_NE(profiled.out, model.out);
    const Result limited = run(filterArgs(FC_TEST_RASTERTOFC, "FCInkLimit=150"), env, input);
    ASSERT_EQ(limited.status, 0) << limited.err;
    EXPECT_NE(limited.out, model.out);

    for (const char *bad : {"FCOutputProfile=../rgb.icc", "FCOutputProfile=/etc/passwd",
                            "FCOutputProfile=missing.icc", "FCInkLimit=20", "FCInkLimit=lots"}) {
        const Result r = run(filterArgs(FC_TEST_RASTERTOFC, bad), env, input);
        // Exit status 1 together with empty output shows that the options are checked before the
        // first byte goes to the printer.
        EXPECT_EQ(r.status, 1) << bad;
        EXPECT_TRUE(r.out.empty()) << bad;
        EXPECT_NE(r.err.find("ERROR: "), std::string::npos) << bad << ": " << r.err;
    }
}

TEST(RasterFilter, EmptyInputIsNoPages)
{
    const Result r = run(filterArgs(FC_TEST_RASTERTOFC), {}, {});
    // No input at all is a job without pages and succeeds. Input that is there but is not raster
    // fails, as the NotRaster case shows.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.empty());
}

// One spoiled input. message must occur somewhere in the error output, and pagesSent is the number
// of whole pages expected before the fault.
struct BadInput {
    const char *name;
    // A function and not the bytes themselves, so the input is built when its test runs and not
    // while the tests are being registered.
    std::function<std::vector<uint8_t>()> make;
    const char *message;
    size_t pagesSent; // whole pages that still reach the printer
};

void PrintTo(const BadInput &c, std::ostream *os)
{
    *os << c.name;
}

class BadRaster : public testing::TestWithParam<BadInput> {};

TEST_P(BadRaster, IsRefusedWithoutAHalfPage)
{
    const Result r = run(filterArgs(FC_TEST_RASTERTOFC), {}, GetParam().make());
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(hasLine(r.err, "ERROR: ")) << r.err;
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    // The output must still be a well-formed stream after a failure. Equal numbers of page starts
    // and ejects below show that no page was left half sent.
    EXPECT_TRUE(fcdecode::parse(r.out).ok());
    EXPECT_EQ(countCommands(r.out, fcdecode::Kind::PageStart), GetParam().pagesSent);
    EXPECT_EQ(countCommands(r.out, fcdecode::Kind::Eject), GetParam().pagesSent);
    // CUPS counts pages by these lines, so the page that failed must not be announced.
    EXPECT_FALSE(hasLine(r.err, "PAGE: " + std::to_string(GetParam().pagesSent + 1))) << r.err;
}

std::vector<uint8_t> withHeader(std::function<void(cups_page_header2_t &)> change)
{
    RasterPage page = blockPage(CUPS_CSPACE_K, 64, 4, 0);
    change(page.header);
    // Only the header is written, because rows painted for the 64 x 4 page need not fit the
    // changed one.
    page.rowsWritten = 0;
    std::vector<uint8_t> bytes = raster({page});
    // With data behind it, the header has to be refused for what it says and not because the input
    // ends there.
    bytes.resize(bytes.size() + 64, 0); // a row or so of data after it
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Filter, BadRaster,
    testing::Values(BadInput{"AbsurdWidth",
                             [] {
                                 return withHeader([](auto &h) {
                                     // The black space takes one byte a pixel, so width and line
                                     // length agree and the width limit is what refuses the page.
                                     h.cupsWidth = 1000000;
                                     h.cupsBytesPerLine = 1000000;
                                 });
                             },
                             "pixels wide", 0},
                    BadInput{"SixteenBits",
                             [] {
                                 return withHeader([](auto &h) {
                                     h.cupsBitsPerColor = 16;
                                     h.cupsBitsPerPixel = 16;
                                     // 64 pixels of 2 bytes each, a consistent length, which
                                     // leaves the depth as the reason.
                                     h.cupsBytesPerLine = 128;
                                 });
                             },
                             "16 bits per colour", 0},
                    BadInput{"Resolution",
                             [] { return withHeader([](auto &h) { h.HWResolution[1] = 600; }); },
                             "resolution 300x600", 0},
                    BadInput{"LineLengthLies",
                             [] { return withHeader([](auto &h) { h.cupsBytesPerLine = 63; }); },
                             "bytes per line", 0},
                    BadInput{"TruncatedFirstPage",
                             [] {
                                 RasterPage page = blockPage(CUPS_CSPACE_CMYK, 640, 200, 3);
                                 // The rows stop at 120 of 200, after part of the block has
                                 // already been read. Still no page start may appear in the
                                 // output.
                                 page.rowsWritten = 120;
                                 return raster({page});
                             },
                             "truncated", 0},
                    BadInput{"TruncatedMidRow",
                             [] {
                                 std::vector<uint8_t> bytes =
                                     raster({blockPage(CUPS_CSPACE_K, 640, 200, 0)});
                                 // A K row is 640 bytes, so the last row is cut after 630. A short
                                 // row counts as truncation just like a missing one.
                                 bytes.resize(bytes.size() - 10);
                                 return bytes;
                             },
                             "truncated", 0},
                    BadInput{"TruncatedSecondPage",
                             [] {
                                 RasterPage second = blockPage(CUPS_CSPACE_K, 640, 200, 0);
                                 // The first page is complete and has to be printed; the second
                                 // ends after 10 rows and must leave nothing in the stream.
                                 second.rowsWritten = 10;
                                 return raster({blockPage(CUPS_CSPACE_K, 640, 200, 0), second});
                             },
                             "Page 2 is truncated", 1},
                    BadInput{"NotRaster",
                             [] {
                                 const std::string text = "%!PS-Adobe-3.0\nshowpage\n";
                                 return std::vector<uint8_t>(text.begin(), text.end());
                             },
                             "not CUPS raster", 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(RasterFilter, SigtermBetweenPagesEndsWithAnEject)
{
    const RasterPage page = blockPage(CUPS_CSPACE_CMYK, 640, 200, 3);
    const std::vector<uint8_t> bytes = raster({page, page});
    // The sync word, the page header and all 200 rows. The filter gets exactly one page and then
    // waits for the header of the next.
    const size_t firstPage = 4 + headerAndRows(page.header, 200);
    Child filter(filterArgs(FC_TEST_RASTERTOFC), {});
    ASSERT_TRUE(filter.write({bytes.begin(), bytes.begin() + firstPage}));
    // The signal may go out only after this line has been seen, or it could arrive while page 1 is
    // still being printed.
    ASSERT_TRUE(filter.waitForError("PAGE: 1 1"));
    filter.signal(SIGTERM);
    const Result r = filter.finish();
    EXPECT_NE(r.status, 0) << r.err;
    // Child reports a process killed by a signal as 128 plus the signal number, so a lower status
    // means that the filter handled SIGTERM and exited.
    EXPECT_LT(r.status, 128) << "the filter exits by itself";
    EXPECT_TRUE(endsWithEject(r.out));
    EXPECT_EQ(countCommands(r.out, fcdecode::Kind::PageStart), 1u);
}

TEST(RasterFilter, SigtermInsideAPageEjectsIt)
{
    const RasterPage page = blockPage(CUPS_CSPACE_CMYK, 640, 1000, 3, 0, 640, 0, 1000);
    const std::vector<uint8_t> bytes = raster({page});
    Child filter(filterArgs(FC_TEST_RASTERTOFC), {});
    // 400 of the 1000 rows are sent, so the filter is waiting in the middle of the page when the
    // signal comes.
    ASSERT_TRUE(filter.write({bytes.begin(), bytes.begin() + 4 + headerAndRows(page.header, 400)}));
    // Progress of 30 percent shows that the page is under way. A signal sent before that might
    // find no page to eject.
    ASSERT_TRUE(filter.waitForError("ATTR: job-media-progress=30"));
    filter.signal(SIGTERM);
    const Result r = filter.finish();
    EXPECT_NE(r.status, 0) << r.err;
    EXPECT_LT(r.status, 128) << "the filter exits by itself";
    EXPECT_TRUE(endsWithEject(r.out));
    EXPECT_EQ(countCommands(r.out, fcdecode::Kind::PageStart), 1u);
    // The sheet is ejected but was not printed in full, so it must not be reported as a finished
    // page.
    EXPECT_FALSE(hasLine(r.err, "PAGE: ")) << r.err;
    // The rows read before the signal were printed.
    const fcdecode::Reconstruction rec = decode(r.out, 4, 50, 10);
    ASSERT_EQ(rec.pages.size(), 1u);
    // Only the first 300 rows are looked at. They match the 30 percent waited for, so the result
    // does not depend on how far the filter got beyond them.
    EXPECT_GT(dotsIn(rec.pages[0], 3, 0, 0, 640, 300), 0u);
}

// ------------------------------------------------------------- ink levels

std::string levelsIn(const std::string &err)
{
    const std::string key = "ATTR: marker-levels=";
    const size_t at = err.rfind(key);
    // rfind picks the last report, because a filter may state its levels more than once and the
    // final one counts. The text runs up to the end of its line; without a report the result is
    // empty.
    return at == std::string::npos
               ? ""
               : err.substr(at + key.size(), err.find('\n', at) - at - key.size());
}

// A print queue with a cache directory of its own, so tests do not share ink counts. Runs that use
// the same Queue and printer name share one ledger.
struct Queue {
    TempDir dir;
    std::vector<std::string> env(const std::string &printer = "fc_queue") const
    {
        return {"CUPS_CACHEDIR=" + dir.path, "PRINTER=" + printer,
                std::string("PPD=") + FC_TEST_PPD};
    }
    std::string stateFile(const std::string &printer = "fc_queue") const
    {
        // Built with the driver's own naming function, so a test finds the file the filter writes,
        // whatever the printer name turns into.
        return dir.file(fccups::stateFileName(printer));
    }
};

// 200 x 100 black dots a page.
std::vector<uint8_t> blackJob()
{
    return raster({blockPage(CUPS_CSPACE_K, 640, 200, 0)});
}

TEST(InkLevels, CountDownAcrossJobsAndSurviveADamagedFile)
{
    Queue q;
    const std::string options = "FCInkCapacity=1"; // one million dots a colour
    Result r = run(filterArgs(FC_TEST_RASTERTOFC, options), q.env(), blackJob());
    ASSERT_EQ(r.status, 0) << r.err;
    // One job uses 20000 of 1,000,000 dots, which is 2 percent. The second job starts from the
    // saved count and goes down to 96.
    EXPECT_EQ(levelsIn(r.err), "98,100,100");
    r = run(filterArgs(FC_TEST_RASTERTOFC, options), q.env(), blackJob());
    EXPECT_EQ(levelsIn(r.err), "96,100,100");
    EXPECT_TRUE(hasLine(r.err, "ATTR: marker-names=Black,Color,Photo")) << r.err;

    // A count with a letter in it makes the whole file damaged. The next job starts again from
    // zero, so it reports 98 and not 94.
    writeText(q.stateFile(), "fc-ink-state 1\nblack 12x\n");
    r = run(filterArgs(FC_TEST_RASTERTOFC, options), q.env(), blackJob());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(hasLine(r.err, "WARNING: Ink level estimate restarted")) << r.err;
    EXPECT_EQ(levelsIn(r.err), "98,100,100");
    fchost::InkCounts state;
    std::string why;
    EXPECT_TRUE(fchost::loadLedger(q.stateFile(), state, why)) << "rewritten whole: " << why;
    EXPECT_EQ(state.used[fchost::Black], 20000u);

    // A ledger that is gone also starts from zero, and the job still succeeds.
    std::filesystem::remove(q.stateFile());
    r = run(filterArgs(FC_TEST_RASTERTOFC, options), q.env(), blackJob());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(levelsIn(r.err), "98,100,100");
}

// The ledger is written after every page: a filter killed outright has
// counted every page it sent.
TEST(InkLevels, PagesSentBeforeAKillAreCounted)
{
    Queue q;
    const RasterPage page = blockPage(CUPS_CSPACE_K, 640, 200, 0); // 20000 black dots
    const std::vector<uint8_t> bytes = raster({page, page, page});
    // Two of the three pages are sent, so the filter is waiting for input when it is killed and
    // has no chance to tidy up.
    const size_t twoPages = 4 + 2 * headerAndRows(page.header, 200);
    Child filter(filterArgs(FC_TEST_RASTERTOFC), q.env());
    ASSERT_TRUE(filter.write({bytes.begin(), bytes.begin() + twoPages}));
    // The test relies on the order inside the filter: the ledger has to be saved before the PAGE
    // line is written. Otherwise the kill could come between the two and a page would be missing
    // from the count.
    ASSERT_TRUE(filter.waitForError("PAGE: 2 1"));
    filter.signal(SIGKILL);
    const Result r = filter.finish();
    EXPECT_EQ(r.status, 128 + SIGKILL);
    fchost::InkCounts counts;
    std::string why;
    ASSERT_TRUE(fchost::loadLedger(q.stateFile(), counts, why)) << why;
    // Two pages of 20000 dots each.
    EXPECT_EQ(counts.used[fchost::Black], 40000u);
}

// Filters printing on one queue at once add up: each page's update is a
// read-modify-write under the ledger's lock.
TEST(InkLevels, FiltersSharingAQueueLoseNothing)
{
    Queue q;
    constexpr int kFilters = 4, kPages = 20;
    const RasterPage page = blockPage(CUPS_CSPACE_K, 640, 200, 0);
    const std::vector<uint8_t> bytes = raster(std::vector<RasterPage>(kPages, page));
    const size_t pageBytes = headerAndRows(page.header, 200);
    // The slices below assume this layout, a 4-byte sync word and then pages of equal size. If the
    // raster were ever compressed, the test would stop here and not feed the filters broken pages.
    ASSERT_EQ(bytes.size(), 4 + kPages * pageBytes);
    std::vector<std::unique_ptr<Child>> filters;
    for (int i = 0; i < kFilters; ++i)
        filters.push_back(std::make_unique<Child>(filterArgs(FC_TEST_RASTERTOFC), q.env()));
    // Page by page in turn, so the filters' updates interleave.
    for (int p = 0; p < kPages; ++p) {
        // The first slice starts at 0 and takes the sync word along. Later ones start on a page
        // boundary, so page 1 runs from 4 + pageBytes to 4 + 2 * pageBytes.
        const size_t from = p == 0 ? 0 : 4 + p * pageBytes, to = 4 + (p + 1) * pageBytes;
        for (auto &f : filters)
            ASSERT_TRUE(f->write({bytes.begin() + from, bytes.begin() + to}));
    }
    for (auto &f : filters) {
        const Result r = f->finish();
        EXPECT_EQ(r.status, 0) << r.err;
        // A filter that could not save its count, or found the file damaged, would warn, so this
        // also shows that no update met a half-written ledger.
        EXPECT_FALSE(hasLine(r.err, "WARNING")) << r.err;
    }
    fchost::InkCounts counts;
    std::string why;
    ASSERT_TRUE(fchost::loadLedger(q.stateFile(), counts, why)) << why;
    // 4 filters times 20 pages times 20000 dots make 1,600,000. One lost update would leave the
    // sum 20000 short.
    EXPECT_EQ(counts.used[fchost::Black], uint64_t(kFilters) * kPages * 20000);
}

TEST(InkLevels, AnUnwritableCacheDoesNotFailTheJob)
{
    Queue q;
    // The directory does not exist, so the ledger cannot be written. Ink levels are only an
    // estimate, and the page must still print and be counted.
    const Result r = run(filterArgs(FC_TEST_RASTERTOFC),
                         {"CUPS_CACHEDIR=" + q.dir.file("gone"), "PRINTER=q"}, blackJob());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(hasLine(r.err, "WARNING: Ink levels not saved")) << r.err;
    EXPECT_TRUE(hasLine(r.err, "PAGE: 1 1")) << r.err;
}

TEST(InkLevels, QueueNamesCannotLeaveTheCacheDirectory)
{
    Queue q;
    // The cache is a subdirectory of the queue's directory, so a file written to "../escape" would
    // land in a place the test can look at.
    ASSERT_EQ(::mkdir(q.dir.file("cache").c_str(), 0755), 0);
    const Result r = run(filterArgs(FC_TEST_RASTERTOFC),
                         {"CUPS_CACHEDIR=" + q.dir.file("cache"), "PRINTER=../escape"}, blackJob());
    ASSERT_EQ(r.status, 0) << r.err;
    size_t inside = 0, outside = 0;
    // Only .state files are counted here, because the ledger's lock file lies beside it. Outside,
    // any regular file at all counts as an escape.
    for (const auto &e : std::filesystem::directory_iterator(q.dir.file("cache")))
        inside += e.path().extension() == ".state";
    for (const auto &e : std::filesystem::directory_iterator(q.dir.path))
        outside += e.is_regular_file();
    EXPECT_EQ(inside, 1u);
    EXPECT_EQ(outside, 0u);
}

// ------------------------------------------------------- command filter

Result command(const Queue &q, const std::string &commands, const std::string &options = "")
{
    // The filter accepts a command file only with this first line; RefusesWhatItCannotDo sends one
    // without it.
    const std::string text = "#CUPS-COMMAND\n" + commands;
    return run(filterArgs(FC_TEST_COMMANDTOFC, options), q.env(),
               std::vector<uint8_t>(text.begin(), text.end()));
}

TEST(CommandFilter, CarrierCommandsAndLevels)
{
    Queue q;
    // One black job first, so that there is some ink use to report and later to reset.
    ASSERT_EQ(run(filterArgs(FC_TEST_RASTERTOFC, "FCInkCapacity=1"), q.env(), blackJob()).status,
              0);

    Result r = command(q, "ReportLevels\n", "FCInkCapacity=1");
    ASSERT_EQ(r.status, 0) << r.err;
    // Reporting levels goes to the error stream only; nothing is sent to the printer.
    EXPECT_TRUE(r.out.empty());
    // The capacity has to be the same as in the job above, since the ledger stores dots and the
    // percentage is worked out at each report.
    EXPECT_EQ(levelsIn(r.err), "98,100,100");

    // The line starting with # is skipped, so the output is the four bytes of the one command.
    r = command(q, "# a comment\nFCSendCartridgeHome\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, (std::vector<uint8_t>{0x1B, 0x2A, 0x05, 0x01}));

    r = command(q, "FCInstallCartridge\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, (std::vector<uint8_t>{0x1B, 0x2A, 0x05, 0x00}));
    // Installing a cartridge sets all three levels back to full, not just black, the one that had
    // been used.
    EXPECT_EQ(levelsIn(r.err), "100,100,100");
    // This is a new process, so it can know of the reset only from the ledger on disk.
    r = command(q, "ReportLevels\n", "FCInkCapacity=1");
    EXPECT_EQ(levelsIn(r.err), "100,100,100") << "the reset was saved";
}

TEST(CommandFilter, SelfTestPagePrintsTheChart)
{
    Queue q;
    const Result r = command(q, "PrintSelfTestPage\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(hasLine(r.err, "PAGE: 1 1")) << r.err;
    // The PPD's defaults: CMYK at 300 dpi, Letter margins.
    const fcdecode::Reconstruction rec = decode(r.out, 4, 50, 10);
    ASSERT_EQ(rec.pages.size(), 1u);
    // The area asked for is larger than the 2400 x 3100 dots of a Letter page, so ink anywhere on
    // the chart is found. Every plane must have some.
    for (int p = 0; p < 4; ++p)
        EXPECT_GT(dotsIn(rec.pages[0], p, 0, 0, 4096, 4096), 0u) << "plane " << p;
    // The chart uses ink like any other page and has to be counted in the ledger.
    EXPECT_NE(levelsIn(r.err), "100,100,100");
}

TEST(CommandFilter, RefusesWhatItCannotDo)
{
    Queue q;
    Result r = command(q, "Clean all\nFCSendCartridgeHome\n");
    // An unknown command makes the exit status nonzero but does not stop the file. The carrier
    // command after it still sends its four bytes.
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(hasLine(r.err, "ERROR: Unsupported printer command \"Clean\"")) << r.err;
    EXPECT_EQ(r.out.size(), 4u) << "the other commands still run";

    // Command names are case-insensitive, but a longer or shorter word is
    // another command.
    r = command(q, "fcsendcartridgehome\nREPORTLEVELS\nReportLevel\nReportLevelsX\n");
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(hasLine(r.err, "ERROR: Unsupported printer command \"ReportLevel\"")) << r.err;
    EXPECT_TRUE(hasLine(r.err, "ERROR: Unsupported printer command \"ReportLevelsX\"")) << r.err;
    EXPECT_EQ(r.out.size(), 4u) << "fcsendcartridgehome moved the carrier";
    r = command(q, "printselftestpage\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(hasLine(r.err, "PAGE: 1 1")) << r.err;

    // The command itself is valid and only the leading line is missing. The filter must refuse the
    // file and send nothing.
    const std::string notCommands = "FCInstallCartridge\n";
    r = run(filterArgs(FC_TEST_COMMANDTOFC), q.env(),
            std::vector<uint8_t>(notCommands.begin(), notCommands.end()));
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(r.out.empty());
}

} // namespace

// Every filter checks its command line and opens its input the same way,
// and says why it cannot with exit status 1.
TEST(FilterCommand, ArgumentsAndInputOfEveryFilter)
{
    const struct {
        // input is the word each filter uses for its document in the error message, which is the
        // one difference between their messages.
        const char *program, *input;
    } filters[] = {{FC_TEST_RASTERTOFC, "print file"},
                   {FC_TEST_PDFTOFC, "print file"},
                   {FC_TEST_COMMANDTOFC, "command file"}};
    for (const auto &f : filters) {
        // Three arguments after the program name are too few, and the filter answers with its
        // usage text.
        const Result few = run({f.program, "1", "user", "title"});
        EXPECT_EQ(few.status, 1) << f.program;
        EXPECT_NE(few.err.find("Usage: "), std::string::npos) << f.program << ": " << few.err;
        std::vector<std::string> many = filterArgs(f.program);
        // filterArgs gives the arguments a filter needs, and one file name may follow them. Two
        // extra words are one too many.
        many.insert(many.end(), {"a", "b"});
        EXPECT_EQ(run(many).status, 1) << f.program;

        std::vector<std::string> missing = filterArgs(f.program);
        // As the optional last argument this is the file to read instead of standard input. The
        // message must end with the system's own text for a missing file.
        missing.push_back("/nonexistent/document");
        const Result r = run(missing);
        EXPECT_EQ(r.status, 1) << f.program;
        EXPECT_NE(r.err.find(std::string("ERROR: Unable to open the ") + f.input +
                             ": No such file or directory"),
                  std::string::npos)
            << f.program << ": " << r.err;
    }
}
