// The host library on its own: netpbm details, ink ranges and the
// formatter driver's routing of output.
#include "fchost.h"
#include "fcdecode.h"
#include "fctest.h"
#include "rasterline_kernels.h"
#include "separate_kernels.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

namespace {

fchost::Image readBytes(const std::string &bytes)
{
    return fchost::readImageData(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(),
                                 "mem");
}

// Media by any of their names (fcformat's key, the PPD's choice, IPP's
// keyword with or without a suffix); Auto is photo paper for six planes;
// the job's own ink limit wins over the media's.
TEST(Media, NamesDefaultsAndInkLimits)
{
    const struct {
        const char *name;
        std::optional<fchost::Media> media;
    } names[] = {
        {"plain", fchost::Media::Plain},       {"Photo", fchost::Media::Photo},
        {"stationery", fchost::Media::Plain},  {"photographic-glossy", fchost::Media::Photo},
        {"ENVELOPE", fchost::Media::Envelope}, {"auto", fchost::Media::Auto},
        {"transparency", std::nullopt},        {"", std::nullopt},
        {"photographicx", std::nullopt}};
    for (const auto &n : names)
        EXPECT_EQ(fchost::parseMedia(n.name), n.media) << n.name;
    fchost::JobSettings job;
    for (int planes : {1, 3, 4, 6}) {
        job.planes = planes;
        EXPECT_EQ(fchost::inkLimitOf(job), planes == 6 ? 320 : 280) << planes;
    }
    job.media = fchost::Media::Envelope;
    EXPECT_EQ(fchost::inkLimitOf(job), 240);
    job.inkLimit = 150;
    EXPECT_EQ(fchost::inkLimitOf(job), 150);
}

TEST(Netpbm, HeaderAndSampleForms)
{
    struct Case {
        std::string bytes;
        int channels;
        std::vector<uint8_t> pixels;
    };
    const Case cases[] = {
        {"P1 3 1 101", 1, {0, 255, 0}},                   // digits need no spaces
        {"P1\n#c\n2 2\n1 0\n0 1\n", 1, {0, 255, 255, 0}}, // comment in the header
        {"P4 10 1\n\x80\x40", 1, {0, 255, 255, 255, 255, 255, 255, 255, 255, 0}},
        {"P2 2 1 # max next\n 4\n0 4", 1, {0, 255}},
        {std::string("P5 2 1 65535\n\x80\x00\xff\xff", 17), 1, {128, 255}}, // 16-bit, big-endian
        {"P3 1 1 1000 500 0 1000", 3, {128, 0, 255}},
        {"P6 1 1 255\n\x01\x02\x03", 3, {1, 2, 3}},
        {std::string("P5 3 1 100\n\x00\x32\x64", 14), 1, {0, 128, 255}}, // scaled by table
        {"P4 17 1\n\xA5\x0F\x80",
         1,
         {0, 255, 0, 255, 255, 0, 255, 0, 255, 255, 255, 255, 0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        const fchost::Image img = readBytes(c.bytes);
        EXPECT_EQ(img.channels, c.channels);
        EXPECT_EQ(img.pixels, c.pixels);
    }
}

TEST(Netpbm, RefusesBrokenFiles)
{
    for (const char *bad : {"P2 2 1 255\n1", "P5 2 2 255\n\x01\x02\x03", "P2 1 1 0\n0",
                            "P5 2 1 100\n\x10\x65", // a sample past maxval
                            "P2 1 1 70000\n0", "P1 2 1 1 2", "P6 4294967296 1 255\n",
                            "P5 65536 1 255\n", "P5 1 1048577 255\n", "P7 1 1 255\n"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(readBytes(bad), fchost::Error);
    }
}

// A raw netpbm file is read straight from the file, a block of rows at a
// time when its samples need scaling: every form, its faults and its messages
// must come out as from the same bytes in memory.  The rasters here span
// several blocks, and the long comment runs the header past the first read.
TEST(Netpbm, FileReadsAsMemory)
{
    std::mt19937 rng(7);
    const auto raster = [&](size_t bytes, unsigned below) {
        std::string s(bytes, '\0');
        for (char &c : s)
            c = char(rng() % below);
        return s;
    };
    std::string pastMaxval16 = "P5 3000 100 1023\n" + raster(600000, 4);
    pastMaxval16[17 + 2 * 290000] = 0x04; // the first sample past 1023, in the third block
    pastMaxval16[17 + 2 * 295000] = 0x05;
    std::string pastMaxval8 = "P6 1000 200 100\n" + raster(600000, 101);
    pastMaxval8[16 + 400000] = char(150);
    const std::string cases[] = {
        "P6 640 480 255\n" + raster(640 * 480 * 3, 256),
        "P6 640 480 255\n" + raster(640 * 480 * 3 + 9, 256), // bytes past the raster
        "P6 640 480 255\n" + raster(640 * 480 * 3 - 1, 256), // one byte short
        "P5 7 3\n#" + std::string(5000, 'c') + "\n255\n" + raster(21, 256),
        "P5 7 3\n#" + std::string(5000, 'c') + "\n255\n" + raster(20, 256),
        "P5 3000 100 1023\n" + raster(600000, 4),
        "P5 3000 100 1023\n" + raster(599999, 4),
        pastMaxval16,
        "P6 1000 200 100\n" + raster(600000, 101),
        pastMaxval8,
        "P5 3000 100 65535\n" + raster(600000, 256),
        "P4 20001 300\n" + raster(2501 * 300, 256),
        "P4 20001 300\n" + raster(2501 * 300 - 2501, 256),
        "P3 2 1 7\n1 2 3 4 5 6\n",
        "P5 2 2",
        "P5 2 2 255",
        "P6 65536 1 255\n",
        "P",
        "",
    };
    fctest::TempDir dir;
    const std::string path = dir.file("page.pnm");
    for (const std::string &bytes : cases) {
        SCOPED_TRACE(bytes.substr(0, 24));
        fctest::writeBytes(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
        std::string fromMemory, fromFile;
        fchost::Image a, b;
        try {
            a = fchost::readImageData(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(),
                                      path);
        } catch (const fchost::Error &e) {
            fromMemory = e.what();
        }
        try {
            b = fchost::readImage(path);
        } catch (const fchost::Error &e) {
            fromFile = e.what();
        }
        EXPECT_EQ(fromFile, fromMemory);
        EXPECT_EQ(b.width, a.width);
        EXPECT_EQ(b.height, a.height);
        EXPECT_EQ(b.channels, a.channels);
        EXPECT_TRUE(b.pixels == a.pixels);
        if (fromMemory.empty()) {
            const fchost::ImageInfo info = fchost::probeImage(path);
            EXPECT_EQ(info.width, a.width);
            EXPECT_EQ(info.height, a.height);
            EXPECT_EQ(info.channels, a.channels);
        }
    }
}

// Only regular files are read: a FIFO is refused at once, not waited on.
TEST(ReadFile, RegularFilesOnly)
{
    fctest::TempDir dir;
    const std::vector<uint8_t> bytes(100000, 7);
    fctest::writeBytes(dir.file("f"), bytes);
    EXPECT_EQ(fchost::readFileBytes(dir.file("f")), bytes);
    fctest::writeBytes(dir.file("empty"), {});
    EXPECT_TRUE(fchost::readFileBytes(dir.file("empty")).empty());
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    for (const char *name : {"fifo", ".", "missing"})
        EXPECT_THROW(fchost::readFileBytes(dir.file(name)), fchost::Error) << name;
}

// A PNG goes whole to its path or not at all: a failed write leaves what
// was there, and a FIFO is written, not replaced.
TEST(WritePng, ReplacesWholeOrLeavesThePathAlone)
{
    fctest::TempDir dir;
    const fchost::Image img = fctest::rampImage(40, 30, 3);
    fchost::writePng(dir.file("a.png"), img);
    EXPECT_EQ(fchost::readImage(dir.file("a.png")).pixels, img.pixels);
    fchost::writePng(dir.file("a.png"), fctest::rampImage(8, 8, 1)); // over an existing one
    EXPECT_EQ(fchost::readImage(dir.file("a.png")).width, 8u);
    EXPECT_THROW(fchost::writePng(dir.file("missing/a.png"), img), fchost::Error);

    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    std::vector<uint8_t> received;
    std::thread reader([&] { received = fctest::readBytes(dir.file("fifo")); });
    fchost::writePng(dir.file("fifo"), img);
    reader.join();
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO is still a FIFO";
    EXPECT_EQ(fchost::readImageData(received.data(), received.size(), "fifo").pixels, img.pixels);
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir.path))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.png", "fifo"})) << "no temporary file left";
}

TEST(InkRange, TightOverAllPlanes)
{
    struct Case {
        std::vector<std::pair<int, int>> dots; // plane, byte
        int begin, end;
    };
    const Case cases[] = {
        {{}, 0, 0},
        {{{2, 5}}, 5, 6},
        {{{0, 1}, {1, 9}}, 1, 10},
        {{{1, 0}, {2, 11}}, 0, 12},
        {{{0, 7}, {0, 3}, {2, 4}}, 3, 8},
    };
    for (const Case &c : cases) {
        uint8_t strip[3 * 12] = {};
        for (auto [plane, byte] : c.dots)
            strip[plane * 12 + byte] = 0x10;
        const fchost::ByteRange r = fchost::inkRange(strip, 3, 12);
        EXPECT_EQ(r.begin, c.begin);
        EXPECT_EQ(r.end, c.end);
    }
    // Rows scanned a word at a time: every width around the word size, a
    // dot or two anywhere, against the first and last inked byte.
    std::mt19937 rng(11);
    for (uint32_t width = 1; width <= 40; ++width)
        for (int trial = 0; trial < 50; ++trial) {
            std::vector<uint8_t> strip(4 * width, 0);
            for (int d = int(rng() % 3); d > 0; --d)
                strip[rng() % strip.size()] = uint8_t(1 + rng() % 255);
            int begin = int(width), end = 0;
            for (size_t i = 0; i < strip.size(); ++i)
                if (strip[i]) {
                    begin = std::min(begin, int(i % width));
                    end = std::max(end, int(i % width) + 1);
                }
            const fchost::ByteRange r = fchost::inkRange(strip.data(), 4, width);
            if (begin >= end) {
                EXPECT_TRUE(r.empty()) << width;
                continue;
            }
            ASSERT_EQ(r.begin, begin) << width;
            ASSERT_EQ(r.end, end) << width;
        }
}

std::vector<uint8_t> bytes(std::initializer_list<int> v)
{
    return std::vector<uint8_t>(v.begin(), v.end());
}

// The carrier and eject commands work before any document of the process.
TEST(Formatter, ShortCommandsWithoutDocument)
{
    std::vector<uint8_t> out;
    fchost::JobSettings job;
    job.width = 64;
    fchost::Formatter f(job, fctest::recordInto(out));
    f.installCartridge();
    EXPECT_EQ(out, bytes({0x1b, 0x2a, 0x05, 0x00}));
    out.clear();
    f.sendCartridgeHome();
    EXPECT_EQ(out, bytes({0x1b, 0x2a, 0x05, 0x01}));
    out.clear();
    f.ejectPage();
    EXPECT_EQ(out, bytes({0x1b, 0x2a, 0x07, 0x65}));
}

// Two documents open at once, their pages interleaved: each stream is the
// one its job gives alone, and a failing sink is reported at the end.
TEST(Formatter, DocumentsKeepTheirOwnStreams)
{
    fchost::JobSettings a, b;
    a.width = 100;
    b.width = 48;
    b.planes = 1;
    b.quality = 4;
    fchost::Image img;
    img.width = 100;
    img.height = 90;
    img.channels = 3;
    img.pixels.resize(size_t(100) * 90 * 3);
    for (size_t i = 0; i < img.pixels.size(); ++i)
        img.pixels[i] = uint8_t(i * 7 % 251);
    const fchost::PlaneSet pageA = fchost::halftoneImage(img, a);
    const fchost::PlaneSet pageB = fchost::halftoneImage(img, b);
    const auto aloneA = fchost::formatPages(a, {pageA, pageA});
    const auto aloneB = fchost::formatPages(b, {pageB, pageB});

    std::vector<uint8_t> outA, outB;
    fchost::Formatter fa(a, fctest::recordInto(outA));
    fchost::Formatter fb(b, fctest::recordInto(outB));
    fa.startDoc();
    fb.startDoc();
    for (int i = 0; i < 2; ++i) {
        fa.outputPage(pageA);
        fb.outputPage(pageB);
    }
    fa.endDoc();
    fb.endDoc();
    EXPECT_EQ(outA, aloneA);
    EXPECT_EQ(outB, aloneB);

    fchost::Formatter failing(a, fctest::failingSink());
    failing.startDoc();
    failing.outputPage(pageA);
    EXPECT_FALSE(failing.ok());
    EXPECT_THROW(failing.endDoc(), fchost::Error);
}

std::vector<uint8_t> collect(const fchost::JobSettings &job, const fchost::PlaneSet &page)
{
    return fchost::formatPages(job, {page});
}

// The widest left offset accepted puts every dot where it belongs, colour
// swaths' extra columns and all; one column more is refused.
TEST(LeftOffset, WidestAcceptedPrintsEveryDotAndOneMoreIsRefused)
{
    for (int planes : {1, 3, 4, 6})
        for (int quality : {0, 2, 4})
            for (uint32_t width : {16u, 64u}) {
                SCOPED_TRACE(testing::Message()
                             << planes << " planes, quality " << quality << ", width " << width);
                fchost::JobSettings job;
                job.planes = planes;
                job.quality = quality;
                job.width = width;
                const int32_t widest = fchost::maxLeftOffset(job);
                ASSERT_GT(widest, 0);
                job.left = uint16_t(widest + 1);
                EXPECT_THROW(fchost::validate(job), fchost::Error);
                job.left = uint16_t(widest);
                ASSERT_NO_THROW(fchost::validate(job));

                const uint32_t bits = width * uint32_t(fchost::dataDepth(quality));
                fchost::PlaneSet page(planes, 3, bits);
                std::fill(page.bits.begin(), page.bits.end(), 0xFF);
                const fcdecode::Parsed parsed = fcdecode::parse(collect(job, page));
                ASSERT_TRUE(parsed.ok()) << parsed.error->what();
                fcdecode::Geometry g;
                g.planes = planes;
                g.left = widest;
                const fcdecode::Reconstruction rec = fcdecode::reconstruct(parsed.commands, g);
                ASSERT_TRUE(rec.ok()) << rec.error->what();
                ASSERT_EQ(rec.pages.size(), 1u);
                fcdecode::Bitmap all;
                all.width = int(bits);
                all.height = 3;
                all.bits.assign(size_t(bits) * 3, 1);
                for (int p = 0; p < planes; ++p) {
                    const fcdecode::PlaneCheck check = fcdecode::checkPlane(rec.pages[0], p, all);
                    EXPECT_TRUE(check.exact()) << "plane " << p << ": " << check.missing
                                               << " missing, " << check.extra << " extra";
                }
            }
}

// The tallest page a top offset leaves, inked only on its last row (the
// farthest the paper must travel in one advance), feeds forward in every
// mode; the page is refused one row taller.
TEST(PageRows, TallestPageFeedsOnlyForward)
{
    for (int planes : {1, 3, 4, 6})
        for (int quality : {0, 2, 4})
            for (int passClass : {0, 1, 2})
                for (uint16_t top : {uint16_t(0), uint16_t(1000)}) {
                    SCOPED_TRACE(testing::Message()
                                 << planes << " planes, quality " << quality << ", pass class "
                                 << passClass << ", top " << top);
                    fchost::JobSettings job;
                    job.planes = planes;
                    job.quality = quality;
                    job.passClass = passClass;
                    job.top = top;
                    job.width = 16;
                    const uint32_t rows = fchost::maxPageRows(job);
                    ASSERT_EQ(rows, FCMaxPageRows(top));
                    const uint32_t bits = 16 * uint32_t(fchost::dataDepth(quality));
                    fchost::PlaneSet page(planes, rows, bits);
                    for (int p = 0; p < planes; ++p)
                        std::fill_n(page.row(p, rows - 1), page.bytesPerRow, 0xFF);
                    const fcdecode::Parsed parsed = fcdecode::parse(collect(job, page));
                    ASSERT_TRUE(parsed.ok()) << parsed.error->what();
                    for (const fcdecode::Command &c : parsed.commands) {
                        if (c.kind == fcdecode::Kind::PaperAdvance) {
                            EXPECT_GT(c.advance, 0);
                        }
                    }

                    fchost::PlaneSet taller(planes, rows + 1, bits);
                    for (int p = 0; p < planes; ++p)
                        std::fill_n(taller.row(p, rows), taller.bytesPerRow, 0xFF);
                    EXPECT_THROW(collect(job, taller), fchost::Error);
                }
}

// Pages of one job: a new document exactly when planes, padded width or
// data depth change; the stream is that of each run of pages alone.
TEST(PrintJob, ReopensTheDocumentWhenThePageShapeChanges)
{
    auto job = [](int planes, int quality, uint32_t width, int passClass = 1, uint16_t left = 0) {
        fchost::JobSettings j = fctest::jobOf(planes, quality, width, passClass);
        j.left = left;
        return j;
    };
    // Runs of pages that share a document.
    const std::vector<std::vector<fchost::JobSettings>> runs = {
        {job(4, 2, 100), job(4, 0, 97, 2, 30)}, // one depth; both pad to 112
        {job(4, 4, 100)},                       // depth 2
        {job(4, 2, 100)},
        {job(1, 2, 100)},                    // planes
        {job(1, 2, 200), job(1, 2, 193, 0)}, // padded width 208 both
    };
    std::vector<uint8_t> expected, out;
    fchost::PrintJob print(fctest::recordInto(out));
    uint32_t seed = 1;
    for (const auto &run : runs) {
        // The run alone, page by page with its own settings.
        fchost::Formatter alone(run[0], fctest::recordInto(expected));
        alone.startDoc();
        for (const fchost::JobSettings &j : run) {
            const fchost::PlaneSet page = fctest::patternPage(j, 40, seed++);
            alone.startPage(j);
            print.startPage(j);
            std::vector<uint8_t> strip(size_t(page.planes) * page.bytesPerRow);
            for (uint32_t y = 0; y < page.rows; ++y) {
                page.copyStrip(y, strip.data());
                std::vector<uint8_t> copy = strip;
                alone.outputRow(int32_t(y), strip.data());
                print.outputRow(int32_t(y), copy.data());
            }
            alone.endPage();
            print.endPage();
        }
        alone.endDoc();
    }
    print.end();
    EXPECT_EQ(print.documents(), int(runs.size()));
    EXPECT_EQ(out, expected);

    fchost::PrintJob failing(fctest::failingSink());
    failing.startPage(job(1, 2, 16));
    failing.endPage();
    failing.startPage(job(3, 2, 16)); // the failure outlives its document
    failing.endPage();
    EXPECT_FALSE(failing.ok());
    EXPECT_THROW(failing.end(), fchost::Error);
}

// 1-bit lines: chunky pixels split into planes, banded ones copied, and a
// window starting anywhere in the line, all agree with a bit-by-bit reading.
TEST(LineConverter, OneBitLayoutsAgreeWithEachOtherAndThePixels)
{
    std::mt19937 rng(7);
    for (int channels : {1, 3, 4})
        for (uint32_t width : {1u, 7u, 8u, 9u, 31u, 64u, 77u, 300u})
            for (uint32_t first : {0u, 1u, 2u, 6u, 75u}) {
                if (first >= width)
                    continue;
                SCOPED_TRACE(testing::Message()
                             << channels << " channels, width " << width << ", first " << first);
                const fchost::RasterColours colours = channels == 1   ? fchost::RasterColours::Black
                                                      : channels == 3 ? fchost::RasterColours::Cmy
                                                                      : fchost::RasterColours::Cmyk;
                // The dots: dot[c][x].
                std::vector<std::vector<bool>> dot(size_t(channels),
                                                   std::vector<bool>(size_t{width}));
                for (auto &row : dot)
                    for (uint32_t x = 0; x < width; ++x)
                        row[x] = rng() & 1;
                const uint32_t bpp = channels == 1 ? 1 : 4;
                std::vector<uint8_t> chunky((width * bpp + 7) / 8, 0);
                const uint32_t band = (width + 7) / 8;
                std::vector<uint8_t> banded(size_t(channels) * band, 0);
                for (int c = 0; c < channels; ++c)
                    for (uint32_t x = 0; x < width; ++x)
                        if (dot[size_t(c)][x]) {
                            const uint32_t bit = x * bpp + bpp - uint32_t(channels) + uint32_t(c);
                            chunky[bit / 8] |= uint8_t(0x80 >> (bit % 8));
                            banded[c * band + x / 8] |= uint8_t(0x80 >> (x % 8));
                        }
                // Junk in the padding bits must not show.
                if (width % 8 && channels == 1)
                    chunky.back() |= uint8_t(0xFF >> (width % 8));

                fchost::JobSettings job;
                job.planes = channels;
                job.width = 48; // narrower than some lines: those are cut
                fchost::RasterFormat chunkyFormat{colours, channels, 1,
                                                  false,   width,    uint32_t(chunky.size())};
                fchost::RasterFormat bandedFormat{colours, channels, 1,
                                                  true,    width,    uint32_t(banded.size())};
                fchost::LineConverter fromChunky(chunkyFormat, job, first);
                fchost::LineConverter fromBands(bandedFormat, job, first);
                const std::vector<uint8_t> a(fromChunky.convert(chunky.data()),
                                             fromChunky.convert(chunky.data()) +
                                                 fromChunky.stripBytes());
                const uint8_t *b = fromBands.convert(banded.data());
                ASSERT_EQ(std::vector<uint8_t>(b, b + fromBands.stripBytes()), a);
                const uint32_t planeBytes = fromChunky.stripBits() / 8;
                for (int c = 0; c < channels; ++c)
                    for (uint32_t i = 0; i < fromChunky.stripBits(); ++i) {
                        const bool want = first + i < width && i < 48 && dot[size_t(c)][first + i];
                        const bool got = (a[c * planeBytes + i / 8] >> (7 - i % 8)) & 1;
                        ASSERT_EQ(got, want) << "colour " << c << " bit " << i;
                    }
            }
}

// The vector kernels for 1-bit chunky lines give the portable kernel's bits,
// each on the pixels it takes and with the portable kernel for the rest.
TEST(LineConverter, ChunkyKernelsAgree)
{
    using fchost::detail::ChunkyRun;
    const std::pair<const char *, uint32_t (*)(const ChunkyRun &)> kernels[] = {
        {"SSE2", fchost::detail::splitChunkySse2},
        {"AVX2", fchost::detail::splitChunkyAvx2},
        {"NEON", fchost::detail::splitChunkyNeon}};
    std::mt19937 rng(11);
    for (auto [name, kernel] : kernels) {
        if (kernel == fchost::detail::splitChunkyAvx2 && !fchost::detail::hasAvx2())
            continue;
        for (int channels : {3, 4})
            for (uint32_t count : {31u, 32u, 33u, 63u, 64u, 65u, 100u, 257u, 2550u}) {
                SCOPED_TRACE(testing::Message()
                             << name << ", " << channels << " channels, " << count << " pixels");
                std::vector<uint8_t> src((count + 1) / 2);
                for (auto &b : src)
                    b = uint8_t(rng());
                const uint32_t planeBytes = (count + 7) / 8 + 2;
                std::vector<uint8_t> vector(size_t(channels) * planeBytes, 0xAA), portable = vector;
                ChunkyRun run{src.data(), uint32_t(src.size()), count,
                              channels,   vector.data(),        planeBytes};
                fchost::detail::splitChunkyPortable(run, kernel(run));
                run.strip = portable.data();
                fchost::detail::splitChunkyPortable(run, 0);
                EXPECT_EQ(vector, portable);
            }
    }
}

// The device CMYK vector kernel of this processor: every pixel of the whole
// groups it takes lands in the four plane rows, and exactly those whose
// amounts add up to more than the limit are marked.
TEST(CmykSplit, VectorKernelSplitsAndMarksThePixelsOverTheLimit)
{
    using fchost::detail::kCmykGroup;
    std::mt19937 rng(3);
    for (uint32_t count : {15u, 16u, 33u, 1024u})
        for (int limit : {0, 255, 600, 1019, 1020}) {
            SCOPED_TRACE(testing::Message() << count << " pixels, limit " << limit);
            std::vector<uint8_t> px(size_t(count) * 4);
            for (auto &b : px)
                b = uint8_t(rng() % 3 == 0 ? 255 : rng());
            std::vector<std::vector<uint8_t>> rows(4, std::vector<uint8_t>(count, 0xAA));
            uint8_t *const ink[4] = {rows[0].data(), rows[1].data(), rows[2].data(),
                                     rows[3].data()};
            std::vector<uint16_t> over(count / kCmykGroup + 1, 0xFFFF);
            const uint32_t done =
                fchost::detail::splitCmykVector({px.data(), count, limit, ink}, over.data());
            EXPECT_TRUE(done == 0 || done == count / kCmykGroup * kCmykGroup) << done;
            for (uint32_t x = 0; x < count; ++x) {
                int sum = 0;
                for (int c = 0; c < 4; ++c) {
                    sum += px[4 * x + c];
                    ASSERT_EQ(rows[c][x], x < done ? px[4 * x + c] : 0xAA) << "pixel " << x;
                }
                if (x < done) {
                    ASSERT_EQ((over[x / kCmykGroup] >> (x % kCmykGroup)) & 1, sum > limit ? 1 : 0)
                        << "pixel " << x << " sum " << sum;
                }
            }
        }
}

} // namespace
