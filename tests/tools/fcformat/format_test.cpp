// fcformat end to end: run the tool, read its stream back with the decoder
// and compare what the printer would lay with the planes the tool fed in.
#include "fcdecode.h"
#include "fchost.h"
#include "fctest.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

namespace {

struct ToolRun {
    int code = -1;
    std::string out;
    std::string err;
};

class FormatTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        for (char &c : name)
            if (c == '/')
                c = '_';
        // The process id keeps runs of the suite side by side apart.
        dir =
            fs::path(::testing::TempDir()) / ("fcformat-" + std::to_string(getpid()) + "-" + name);
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        if (!HasFailure())
            fs::remove_all(dir);
    }

    // Run fcformat in the test directory with args (a shell word list).
    ToolRun fcformat(const std::string &args, const std::string &stdoutTo = "stdout.txt")
    {
        const std::string cmd = "cd '" + dir.string() + "' && '" FCFORMAT "' " + args + " >" +
                                stdoutTo + " 2>stderr.txt";
        const int status = std::system(cmd.c_str());
        ToolRun r;
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = fctest::readText(dir / "stdout.txt");
        r.err = fctest::readText(dir / "stderr.txt");
        return r;
    }

    // Decode a stream and check that every page lays exactly the planes
    // saved in planeDir, each dot once.
    void expectStreamLaysPlanes(const std::string &stream, const std::string &planeDir, int planes,
                                size_t pages, int top = 0, int left = 0)
    {
        const std::string bytes = fctest::readText(dir / stream);
        const fcdecode::Parsed parsed = fcdecode::parse(
            std::span(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()));
        ASSERT_TRUE(parsed.ok()) << parsed.error->what() << " at " << parsed.error->offset();
        fcdecode::Geometry geometry;
        geometry.planes = planes;
        geometry.top = top;
        geometry.left = left;
        std::vector<std::vector<fcdecode::Bitmap>> want(pages);
        for (size_t pg = 0; pg < pages; ++pg)
            for (int p = 0; p < planes; ++p) {
                const auto file = dir / planeDir / fchost::planeFileName(int(pg) + 1, p);
                want[pg].push_back(fcdecode::readPbm(file.string()));
            }
        // A swath record names black or colour but not the colour group: a
        // six-plane swath alone at its paper position takes the group whose
        // planes it matches.
        fcdecode::chooseOpenGroups(parsed.commands, geometry, want);
        const fcdecode::Reconstruction placed = fcdecode::reconstruct(parsed.commands, geometry);
        ASSERT_TRUE(placed.ok()) << placed.error->what();
        ASSERT_EQ(placed.pages.size(), pages);
        for (size_t pg = 0; pg < pages; ++pg)
            for (int p = 0; p < planes; ++p) {
                const fcdecode::PlaneCheck c =
                    fcdecode::checkPlane(placed.pages[pg], p, want[pg][size_t(p)]);
                EXPECT_TRUE(c.exact())
                    << "page " << pg + 1 << " plane " << p << ": expected " << c.expected
                    << ", missing " << c.missing << ", extra " << c.extra << ", twice " << c.twice;
            }
    }

    fs::path dir;
};

// ------------------------------------------------------------ fixtures

// A small picture: grey ramp, a black block, red, green and blue bars, and
// white paper around; width not a multiple of 16.
std::vector<uint8_t> pictureRgba(int w, int h)
{
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t *p = &px[(size_t(y) * w + x) * 4];
            uint8_t r = 255, g = 255, b = 255, a = 255;
            if (y < h / 4) {
                r = g = b = uint8_t(255 * x / (w - 1));
            } else if (y < h / 2) {
                if (x > w / 3 && x < 2 * w / 3)
                    r = g = b = 0;
            } else if (y < 3 * h / 4) {
                const int band = 3 * x / w;
                r = band == 0 ? 255 : 0;
                g = band == 1 ? 255 : 0;
                b = band == 2 ? 255 : 0;
                a = uint8_t(64 + 191 * (y - h / 2) / (h / 4));
            }
            p[0] = r, p[1] = g, p[2] = b, p[3] = a;
        }
    return px;
}

// Write the picture through libpng in the given simplified format.
void writePngFixture(const fs::path &path, png_uint_32 format, int w, int h)
{
    const std::vector<uint8_t> rgba = pictureRgba(w, h);
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    img.width = png_uint_32(w);
    img.height = png_uint_32(h);
    if (format & PNG_FORMAT_FLAG_COLORMAP) {
        // Palette of eight colours; the picture snapped to it.
        static const uint8_t kPalette[8][3] = {{255, 255, 255}, {0, 0, 0},   {255, 0, 0},
                                               {0, 255, 0},     {0, 0, 255}, {128, 128, 128},
                                               {255, 255, 0},   {64, 64, 64}};
        const int entries = (format & PNG_FORMAT_FLAG_ALPHA) ? 2 : 8;
        std::vector<uint8_t> index(size_t(w) * h);
        for (size_t i = 0; i < index.size(); ++i) {
            const uint8_t *p = &rgba[i * 4];
            int best = 0, bestD = 1 << 30;
            for (int k = 0; k < entries; ++k) {
                int d = 0;
                for (int c = 0; c < 3; ++c)
                    d += (p[c] - kPalette[k][c]) * (p[c] - kPalette[k][c]);
                if (d < bestD)
                    bestD = d, best = k;
            }
            index[i] = uint8_t(best);
        }
        img.format = PNG_FORMAT_RGB_COLORMAP;
        img.colormap_entries = png_uint_32(entries);
        ASSERT_TRUE(png_image_write_to_file(&img, path.c_str(), 0, index.data(), 0, kPalette))
            << img.message;
        return;
    }
    img.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> buf(PNG_IMAGE_SIZE(img));
    // Let libpng convert: read the RGBA picture back in the wanted format.
    png_alloc_size_t size = 0;
    ASSERT_TRUE(png_image_write_to_memory(&img, nullptr, &size, 0, rgba.data(), 0, nullptr));
    std::vector<uint8_t> encoded(size);
    ASSERT_TRUE(png_image_write_to_memory(&img, encoded.data(), &size, 0, rgba.data(), 0, nullptr));
    png_image back;
    std::memset(&back, 0, sizeof back);
    back.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&back, encoded.data(), size));
    back.format = format;
    std::vector<uint8_t> converted(PNG_IMAGE_SIZE(back));
    ASSERT_TRUE(png_image_finish_read(&back, nullptr, converted.data(), 0, nullptr));
    back.opaque = nullptr;
    ASSERT_TRUE(png_image_write_to_file(&back, path.c_str(), 0, converted.data(), 0, nullptr))
        << back.message;
}

// The picture as netpbm text or binary: P1/P4 thresholded, P2/P5 grey,
// P3/P6 colour; maxval 65535 for the 16-bit variants.
std::string pnmFixture(char kind, int w, int h, int maxval)
{
    const std::vector<uint8_t> rgba = pictureRgba(w, h);
    const bool plain = kind <= '3';
    const bool bits = kind == '1' || kind == '4';
    const int channels = (kind == '3' || kind == '6') ? 3 : 1;
    std::ostringstream s;
    s << 'P' << kind << "\n# fixture\n" << w << ' ' << h << '\n';
    if (!bits)
        s << maxval << '\n';
    for (int y = 0; y < h; ++y) {
        uint8_t acc = 0;
        for (int x = 0; x < w; ++x) {
            const uint8_t *p = &rgba[(size_t(y) * w + x) * 4];
            if (bits) {
                const bool black = p[0] + p[1] + p[2] < 384;
                if (plain)
                    s << (black ? "1 " : "0 ");
                acc = uint8_t(acc << 1 | black);
                if (!plain && (x % 8 == 7 || x == w - 1)) {
                    s.put(char(acc << (x % 8 == 7 ? 0 : 7 - x % 8)));
                    acc = 0;
                }
                continue;
            }
            for (int c = 0; c < channels; ++c) {
                const int v8 = channels == 1 ? (p[0] + p[1] + p[2]) / 3 : p[c];
                const int v = v8 * maxval / 255;
                if (plain)
                    s << v << ' ';
                else if (maxval > 255)
                    s.put(char(v >> 8)).put(char(v & 255));
                else
                    s.put(char(v));
            }
        }
        if (plain)
            s << '\n';
    }
    return s.str();
}

struct Fixture {
    const char *name;
    png_uint_32 pngFormat;
    char pnmKind; // 0: PNG in pngFormat
    int maxval;
};

const Fixture kFixtures[] = {
    {"gray8.png", PNG_FORMAT_GRAY, 0, 0},
    {"gray16.png", PNG_FORMAT_LINEAR_Y, 0, 0},
    {"graya.png", PNG_FORMAT_GA, 0, 0},
    {"rgb8.png", PNG_FORMAT_RGB, 0, 0},
    {"rgba8.png", PNG_FORMAT_RGBA, 0, 0},
    {"rgb16.png", PNG_FORMAT_LINEAR_RGB, 0, 0},
    {"rgba16.png", PNG_FORMAT_LINEAR_RGB_ALPHA, 0, 0},
    {"palette.png", PNG_FORMAT_RGB_COLORMAP, 0, 0},
    {"palette1.png", PNG_FORMAT_RGB_COLORMAP | PNG_FORMAT_FLAG_ALPHA, 0, 0}, // two entries
    {"plain.pbm", 0, '1', 1},
    {"raw.pbm", 0, '4', 1},
    {"plain.pgm", 0, '2', 255},
    {"raw16.pgm", 0, '5', 65535},
    {"plain.ppm", 0, '3', 1000},
    {"raw.ppm", 0, '6', 255},
    {"raw16.ppm", 0, '6', 65535},
};

void makeFixture(const fs::path &dir, const Fixture &f, int w = 45, int h = 28)
{
    if (!f.pnmKind)
        writePngFixture(dir / f.name, f.pngFormat, w, h);
    else
        fctest::writeText(dir / f.name, pnmFixture(f.pnmKind, w, h, f.maxval));
}

// ---------------------------------------------------------------- tests

// The test page in every plane count and both data modes decodes to the
// planes that were fed in; the ink report counts exactly their dots, only
// rows with ink were passed, and the blank band is fed over in one advance.
TEST_F(FormatTest, TestPageDecodesToTheFedPlanes)
{
    for (int planes : {1, 3, 4, 6})
        for (int quality : {2, 4}) {
            SCOPED_TRACE("planes " + std::to_string(planes) + " quality " +
                         std::to_string(quality));
            const std::string saved = "p" + std::to_string(planes) + std::to_string(quality);
            const ToolRun r =
                fcformat("--test-page --width 200 --planes " + std::to_string(planes) +
                         " --quality " + std::to_string(quality) + " --save-planes " + saved +
                         " --json -o " + saved + ".prn");
            ASSERT_EQ(r.code, 0) << r.err;
            expectStreamLaysPlanes(saved + ".prn", saved, planes, 1);

            uint32_t rowsWithInk = 0;
            fchost::PlaneSet set;
            for (int p = 0; p < planes; ++p) {
                const auto plane =
                    fchost::readPlanePbm((dir / saved / fchost::planeFileName(1, p)).string());
                if (p == 0)
                    set = fchost::PlaneSet(planes, plane.rows, plane.bitsPerRow);
                std::memcpy(set.row(p, 0), plane.row(0, 0), plane.bits.size());
                const std::string key = std::string("\"") + fchost::inkName(planes, p) +
                                        "\": " + std::to_string(plane.countDots(0)) + ",";
                const std::string lastKey = key.substr(0, key.size() - 1) + "}";
                EXPECT_TRUE(r.out.find(key) != std::string::npos ||
                            r.out.find(lastKey) != std::string::npos)
                    << fchost::inkName(planes, p) << " " << plane.countDots(0) << "\n"
                    << r.out;
                EXPECT_GT(plane.countDots(0), 0u) << "every ink has a patch";
            }
            EXPECT_EQ(set.bitsPerRow, 208u * fchost::dataDepth(quality));
            std::vector<uint8_t> strip(size_t(planes) * set.bytesPerRow);
            for (uint32_t y = 0; y < set.rows; ++y) {
                set.copyStrip(y, strip.data());
                rowsWithInk += !fchost::inkRange(strip.data(), planes, set.bytesPerRow).empty();
            }
            EXPECT_NE(r.out.find("\"rowsPassed\": " + std::to_string(rowsWithInk) + ","),
                      std::string::npos)
                << r.out;

            const std::string bytes = fctest::readText(dir / (saved + ".prn"));
            const auto parsed = fcdecode::parse(
                std::span(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()));
            int longest = 0;
            for (const auto &c : parsed.commands)
                if (c.kind == fcdecode::Kind::PaperAdvance)
                    longest = std::max<int>(longest, c.advance);
            EXPECT_GT(longest, 200) << "the blank band is fed over in one advance";
        }
}

// Every input format in every plane count, in both halftones, decodes to the
// planes fed in.  Odd widths exercise the padding to 16 pixels.
TEST_F(FormatTest, EveryInputFormatDecodesToTheFedPlanes)
{
    int turn = 0;
    for (const Fixture &f : kFixtures) {
        makeFixture(dir, f);
        ASSERT_FALSE(HasFatalFailure());
        for (int planes : {1, 3, 4, 6}) {
            SCOPED_TRACE(std::string(f.name) + " planes " + std::to_string(planes));
            const std::string saved = "s" + std::to_string(turn++);
            const ToolRun r = fcformat(std::string(f.name) + " --planes " + std::to_string(planes) +
                                       (turn % 2 ? " --halftone ordered" : "") +
                                       (turn % 3 == 0 ? " --quality 4" : "") + " --save-planes " +
                                       saved + " -o " + saved + ".prn");
            ASSERT_EQ(r.code, 0) << r.err;
            expectStreamLaysPlanes(saved + ".prn", saved, planes, 1);
        }
    }
}

// An image read whole (readImage) and a row at a time (ImageRows): the
// pixels, or the message of the fault, as one string.
std::string readWhole(const fs::path &path)
{
    try {
        const fchost::Image img = fchost::readImage(path.string());
        return std::to_string(img.channels) + ":" +
               std::string(img.pixels.begin(), img.pixels.end()) +
               std::string(img.iccProfile.begin(), img.iccProfile.end());
    } catch (const fchost::Error &e) {
        return e.what();
    }
}

std::string readByRows(const fs::path &path, bool &streamed)
{
    try {
        fchost::ImageRows rows(path.string());
        streamed = rows.streamed();
        const fchost::ImageInfo &info = rows.info();
        std::string pixels;
        for (uint32_t y = 0; y < info.height; ++y)
            pixels.append(reinterpret_cast<const char *>(rows.next()),
                          size_t(info.width) * size_t(info.channels));
        return std::to_string(info.channels) + ":" + pixels +
               std::string(rows.iccProfile().begin(), rows.iccProfile().end());
    } catch (const fchost::Error &e) {
        return e.what();
    }
}

// A PNG chunk of type and data, with its CRC.
std::string pngChunk(const std::string &type, const std::string &data)
{
    std::string chunk;
    for (int shift = 24; shift >= 0; shift -= 8)
        chunk += char((data.size() >> shift) & 0xFF);
    chunk += type + data;
    const std::string crcOver = type + data;
    uint32_t crc =
        uint32_t(::crc32(0, reinterpret_cast<const Bytef *>(crcOver.data()), uInt(crcOver.size())));
    for (int shift = 24; shift >= 0; shift -= 8)
        chunk += char((crc >> shift) & 0xFF);
    return chunk;
}

// The same file with a chunk put in after IHDR.
std::string withChunk(const std::string &png, const std::string &chunk)
{
    const size_t afterHeader = 8 + 8 + 13 + 4;
    return png.substr(0, afterHeader) + chunk + png.substr(afterHeader);
}

// Read a row at a time, every image gives readImage's pixels and profile,
// and every broken one its message, whether its rows come from the file
// (8-bit gray and RGB PNG, raw netpbm) or from the whole image.  The larger
// files span several of the reader's blocks.
TEST_F(FormatTest, RowsReadAsTheWholeImage)
{
    struct Case {
        std::string name;
        bool streamed;
    };
    std::vector<Case> cases;
    for (const Fixture &f : kFixtures) {
        makeFixture(dir, f, 301, 41);
        ASSERT_FALSE(HasFatalFailure());
        const std::string kind = f.name;
        cases.push_back({kind, kind == "gray8.png" || kind == "rgb8.png" || f.pnmKind >= '4'});
    }
    makeFixture(dir, {"big.ppm", 0, '6', 1000}, 900, 400);
    makeFixture(dir, {"big.pgm", 0, '5', 255}, 2000, 300);
    makeFixture(dir, {"big.png", PNG_FORMAT_RGB, 0, 0}, 700, 500);
    cases.push_back({"big.ppm", true});
    cases.push_back({"big.pgm", true});
    cases.push_back({"big.png", true});

    // libpng writes an sRGB chunk after the header; without it the file's
    // own gamma holds.
    const std::string png = fctest::readText(dir / "rgb8.png");
    const std::string gray = fctest::readText(dir / "gray8.png");
    const std::string bare = png.substr(0, 33) + png.substr(33 + 13);
    const auto gamma = [](uint32_t g) {
        return pngChunk("gAMA", std::string{char(g >> 24), char(g >> 16), char(g >> 8), char(g)});
    };
    const std::string variants[][2] = {
        {"bare.png", bare},
        {"srgb-gamma.png", withChunk(bare, gamma(45455))},   // read from the file
        {"other-gamma.png", withChunk(bare, gamma(100000))}, // corrected: read whole
        {"icc.png", withChunk(gray, pngChunk("iCCP", std::string("x\0\0", 3) +
                                                         "\x78\x9c\x63\x00\x00\x00\x01\x00\x01"))},
        {"cut-header.png", png.substr(0, 30)},
        {"cut-data.png", png.substr(0, png.size() - 40)},
        {"bad-crc.png", png.substr(0, png.size() - 20) + "garbage-garbage-xxxx"},
        {"cut.ppm", fctest::readText(dir / "raw.ppm").substr(0, 2000)},
    };
    for (const auto &v : variants) {
        fctest::writeText(dir / v[0], v[1]);
        cases.push_back(
            {v[0], v[0] == "bare.png" || v[0] == "srgb-gamma.png" || v[0] == "icc.png"});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bool streamed = false;
        const std::string whole = readWhole(dir / c.name);
        EXPECT_TRUE(readByRows(dir / c.name, streamed) == whole) << whole.substr(0, 80);
        if (whole.find(':') == 1) {
            EXPECT_EQ(streamed, c.streamed);
        }
    }
}

// fcformat reads, separates and halftones a row at a time; its stream is
// the one of the whole image halftoned and fed to the formatter, for every
// input form, plane count, data mode, halftone and a cut width.
TEST_F(FormatTest, StreamIsTheWholeImageStream)
{
    struct Settings {
        int planes;
        int quality;
        const char *halftone;
        uint32_t width; // 0: the image's
    };
    const Settings settings[] = {
        {1, 2, "diffusion", 0}, {3, 0, "ordered", 0},   {4, 2, "diffusion", 0},
        {4, 4, "ordered", 0},   {6, 2, "diffusion", 0}, {4, 2, "diffusion", 200},
    };
    makeFixture(dir, {"big.ppm", 0, '6', 1000}, 900, 400);
    std::vector<std::string> files = {"big.ppm"};
    for (const Fixture &f : kFixtures) {
        makeFixture(dir, f, 301, 41);
        ASSERT_FALSE(HasFatalFailure());
        files.push_back(f.name);
    }
    int turn = 0;
    for (const std::string &file : files)
        for (const Settings &s : settings) {
            SCOPED_TRACE(file + " planes " + std::to_string(s.planes) + " quality " +
                         std::to_string(s.quality) + " " + s.halftone);
            const std::string out = "o" + std::to_string(turn++) + ".prn";
            const ToolRun r =
                fcformat(file + " --planes " + std::to_string(s.planes) + " --quality " +
                         std::to_string(s.quality) + " --halftone " + s.halftone +
                         (s.width ? " --width " + std::to_string(s.width) : "") + " -o " + out);
            ASSERT_EQ(r.code, 0) << r.err;
            const fchost::Image img = fchost::readImage((dir / file).string());
            fchost::JobSettings job =
                fctest::jobOf(s.planes, s.quality, s.width ? s.width : img.width);
            job.halftone = std::string(s.halftone) == "ordered" ? fchost::Halftone::Ordered
                                                                : fchost::Halftone::ErrorDiffusion;
            std::vector<uint8_t> want;
            fchost::PrintJob print(fctest::recordInto(want));
            print.outputPage(job, fchost::halftoneImage(img, job));
            print.end();
            const std::string got = fctest::readText(dir / out);
            EXPECT_TRUE(got == std::string(want.begin(), want.end()));
        }
}

// Each image is one page; settings that move the page (top, left, feed,
// pass class) still lay exactly the fed planes.
TEST_F(FormatTest, SeveralPagesWithJobSettings)
{
    makeFixture(dir, kFixtures[3]);
    makeFixture(dir, kFixtures[12], 30, 40);
    makeFixture(dir, kFixtures[7], 61, 17);
    for (const char *settings :
         {"--pass-class 0", "--pass-class 2 --top 30 --left 7", "--pass-class 5 --feed",
          "--pass-class 3 --quality 0", "--pass-class 4 --quality 4 --left 1000"}) {
        SCOPED_TRACE(settings);
        const ToolRun r = fcformat(std::string("rgb8.png raw16.pgm palette.png ") + settings +
                                   " --save-planes pl -o multi.prn --preview multi.png");
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.err.find("page 3/3 (palette.png)"), std::string::npos) << r.err;
        const int top = std::strstr(settings, "--top 30") ? 30 : 0;
        const int left = std::strstr(settings, "--left 1000") ? 1000
                         : std::strstr(settings, "--left 7")  ? 7
                                                              : 0;
        expectStreamLaysPlanes("multi.prn", "pl", 4, 3, top, left);
        for (const char *png : {"multi-1.png", "multi-2.png", "multi-3.png"})
            EXPECT_NO_THROW(fchost::readImage((dir / png).string())) << png;
    }
}

// Grey-component replacement: a pure black block is solid in the black
// plane, with colours under it (rich black) within the ink limit; without a
// black plane it is laid by all three colours within the limit; six planes
// (photo paper) lay the dark inks solid and a little light ink under them.
TEST_F(FormatTest, BlackGoesToTheBlackPlane)
{
    fchost::Image img;
    img.width = 40;
    img.height = 12;
    img.channels = 3;
    img.pixels.assign(size_t(40) * 12 * 3, 255);
    for (uint32_t y = 3; y < 9; ++y)
        for (uint32_t x = 5; x < 29; ++x)
            for (int c = 0; c < 3; ++c)
                img.row(y)[x * 3 + c] = 0;
    fchost::writePng((dir / "block.png").string(), img);

    struct Case {
        int planes;
        std::vector<int> solid;    // planes that lay the whole block
        std::vector<int> partial;  // planes that lay part of it (ink limit, rich black)
        std::vector<int> few = {}; // planes that lay a few dots of it
    };
    for (const Case &c : {Case{1, {0}, {}}, Case{3, {}, {0, 1, 2}}, Case{4, {3}, {0, 1, 2}},
                          Case{6, {0, 1, 2}, {}, {3, 4, 5}}}) {
        SCOPED_TRACE("planes " + std::to_string(c.planes));
        const ToolRun r =
            fcformat("block.png --save-planes b -o b.prn --planes " + std::to_string(c.planes));
        ASSERT_EQ(r.code, 0) << r.err;
        for (int p = 0; p < c.planes; ++p) {
            const auto plane =
                fchost::readPlanePbm((dir / "b" / fchost::planeFileName(1, p)).string());
            const auto has = [p](const std::vector<int> &v) {
                return std::find(v.begin(), v.end(), p) != v.end();
            };
            if (has(c.solid)) {
                EXPECT_EQ(plane.countDots(0), 24u * 6) << "plane " << p;
                EXPECT_TRUE(plane.dot(0, 5, 3) && plane.dot(0, 28, 8) && !plane.dot(0, 29, 8));
            } else if (has(c.partial)) {
                EXPECT_GT(plane.countDots(0), 24u * 6 / 3) << "plane " << p;
                EXPECT_LT(plane.countDots(0), 24u * 6) << "plane " << p;
            } else if (has(c.few)) {
                EXPECT_GT(plane.countDots(0), 0u) << "plane " << p;
                EXPECT_LT(plane.countDots(0), 24u * 6 / 4) << "plane " << p;
            } else {
                EXPECT_EQ(plane.countDots(0), 0u) << "plane " << p;
            }
        }
    }
}

// A pale colour is laid by light ink alone: every swath is of the second
// group and alone at its paper position.  The preview knows the planes it
// fed in and paints them light, never in the dark ink.
TEST_F(FormatTest, SixPlanePreviewPaintsLightInksLight)
{
    std::string px;
    for (int i = 0; i < 64 * 40; ++i)
        px += std::string{char(235), char(255), char(255)};
    fctest::writeText(dir / "pale.ppm", "P6 64 40 255\n" + px);
    const ToolRun r = fcformat("pale.ppm --planes 6 --preview pale.png -o pale.prn");
    ASSERT_EQ(r.code, 0) << r.err;
    const fchost::Image img = fchost::readImage((dir / "pale.png").string());
    ASSERT_EQ(img.channels, 3);
    size_t light = 0, dark = 0;
    for (uint32_t y = 0; y < img.height; ++y)
        for (uint32_t x = 0; x < img.width; ++x) {
            const uint8_t *p = img.row(y) + 3 * x;
            light += p[0] == 128 && p[1] == 255 && p[2] == 255;
            dark += p[0] == 0;
        }
    EXPECT_GT(light, 500u);
    EXPECT_EQ(dark, 0u);
}

// Random six-plane jobs (noise, pale yellows that only the light inks lay,
// bands of colour) in random modes and places, decoded against the planes
// fcformat saved: every dot comes back in its own plane, light inks in the
// light planes, whichever swaths the stream leaves open.
TEST_F(FormatTest, SixPlaneRandomJobsDecodeToTheSavedPlanes)
{
    std::mt19937 rng(2027);
    const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution(lo, hi)(rng); };
    for (int job = 0; job < 12; ++job) {
        const int w = pick(16, 160), h = pick(8, 90), kind = job % 3;
        std::string px;
        uint8_t band[3] = {255, 255, 255};
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                if (kind == 1 && x == 0 && y % 16 == 0)
                    band[2] = uint8_t(pick(150, 255));
                if (kind == 2 && x == 0 && y % 12 == 0)
                    for (uint8_t &c : band)
                        c = uint8_t(pick(0, 255));
                for (int c = 0; c < 3; ++c)
                    px += char(kind == 0 ? pick(0, 255) : band[c]);
            }
        fctest::writeText(dir / "in.ppm",
                          "P6 " + std::to_string(w) + " " + std::to_string(h) + " 255\n" + px);
        const int top = pick(0, 40), left = pick(0, 200);
        const std::string args = "--quality " + std::to_string(2 * pick(0, 2)) + " --pass-class " +
                                 std::to_string(pick(0, 5)) + " --top " + std::to_string(top) +
                                 " --left " + std::to_string(left) +
                                 (job % 2 ? " --halftone ordered" : "");
        SCOPED_TRACE("job " + std::to_string(job) + ": " + std::to_string(w) + " x " +
                     std::to_string(h) + " " + args);
        fs::remove_all(dir / "six");
        const ToolRun r = fcformat("in.ppm --planes 6 " + args + " --save-planes six -o six.prn");
        ASSERT_EQ(r.code, 0) << r.err;
        expectStreamLaysPlanes("six.prn", "six", 6, 1, top, left);
    }
}

// Double resolution halftones at two bits per pixel, not one pixel copied.
TEST_F(FormatTest, QualityFourHalftonesAtDoubleResolution)
{
    fctest::writeText(dir / "grey.pgm", "P5 32 8 255\n" + std::string(32 * 8, char(128)));
    const ToolRun r = fcformat("grey.pgm --planes 1 --quality 4 --save-planes g -o g.prn");
    ASSERT_EQ(r.code, 0) << r.err;
    const auto plane = fchost::readPlanePbm((dir / "g" / fchost::planeFileName(1, 0)).string());
    ASSERT_EQ(plane.bitsPerRow, 64u);
    int unequalPairs = 0;
    for (uint32_t y = 0; y < plane.rows; ++y)
        for (uint32_t x = 0; x < 64; x += 2)
            unequalPairs += plane.dot(0, x, y) != plane.dot(0, x + 1, y);
    EXPECT_GT(unequalPairs, 32);
    const uint8_t grey = 128;
    uint8_t black = 0, *ink = &black;
    fchost::separateRow(&grey, 1, 1, 1, &ink);
    EXPECT_NEAR(double(plane.countDots(0)), 64.0 * 8 * black / 255, 16.0);
}

// Pre-separated planes are used bit for bit, and the planes a run saves give
// the same stream again.
TEST_F(FormatTest, PlanesFromIsBitExact)
{
    std::mt19937 rng(7);
    for (int planes : {1, 3, 4, 6}) {
        SCOPED_TRACE("planes " + std::to_string(planes));
        const std::string in = "in" + std::to_string(planes);
        fs::create_directories(dir / in);
        for (int page = 1; page <= 2; ++page) {
            // 50 bits wide: padded to 64 by the tool; ink up to the last bit.
            fchost::PlaneSet set(planes, 70, 50);
            for (int p = 0; p < planes; ++p)
                for (uint32_t y = 0; y < set.rows; ++y)
                    for (uint32_t x = 0; x < 50; ++x)
                        if ((y < 20 || y > 60) && rng() % 3 == 0)
                            set.setDot(p, x, y);
            for (int p = 0; p < planes; ++p)
                fchost::writePlanePbm((dir / in / fchost::planeFileName(page, p)).string(), set, p);
        }
        ToolRun r = fcformat("--planes-from " + in + " -o a.prn --save-planes out");
        ASSERT_EQ(r.code, 0) << r.err;
        expectStreamLaysPlanes("a.prn", in, planes, 2);
        r = fcformat("--planes-from out -o b.prn");
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(fctest::readText(dir / "a.prn"), fctest::readText(dir / "b.prn"));
    }
}

// The stream on standard output is the same as in a file; the report moves
// to standard error.
TEST_F(FormatTest, StandardOutput)
{
    ToolRun r = fcformat("--test-page -o file.prn");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("cyan"), std::string::npos) << r.out;
    r = fcformat("--test-page -o -");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, fctest::readText(dir / "file.prn"));
    EXPECT_NE(r.err.find("cyan"), std::string::npos) << r.err;
}

// Every kind of bad input: its message, its exit code, and no output left
// behind (not even a temporary file).
TEST_F(FormatTest, BadInputIsRefusedCleanly)
{
    std::string png;
    {
        makeFixture(dir, kFixtures[3]);
        png = fctest::readText(dir / "rgb8.png");
        fs::remove(dir / "rgb8.png");
    }
    fctest::writeText(dir / "truncated.png", png.substr(0, png.size() / 2));
    fctest::writeText(dir / "truncated.ppm", "P6\n20 20\n255\n" + std::string(100, 'x'));
    fctest::writeText(dir / "text.txt", "hello, printer\n");
    fctest::writeText(dir / "zero.pgm", "P5\n0 10\n255\n");
    fctest::writeText(dir / "huge.ppm", "P6\n60000 60000\n255\n");
    fctest::writeText(dir / "badmax.pgm", "P2\n2 1\n10\n3 11\n");
    fctest::writeText(dir / "empty.png", "");
    fctest::writeText(dir / "tall.pgm", "P5 1 32768 255\n" + std::string(32768, '\xff'));
    fs::create_directories(dir / "twoplanes");
    for (int p = 0; p < 2; ++p)
        fctest::writeText(dir / "twoplanes" / fchost::planeFileName(1, p),
                          "P1 16 1 " + std::string(16, '1'));
    fs::create_directories(dir / "wide");
    fctest::writeText(dir / "wide" / fchost::planeFileName(1, 0),
                      "P4 200 1\n" + std::string(25, '\xff'));

    struct Case {
        std::string args;
        int code;
        std::string message;
    };
    const Case cases[] = {
        {"missing.png -o out.prn", 1, "missing.png: cannot open"},
        {"truncated.png -o out.prn", 1, "truncated.png: bad PNG"},
        {"truncated.ppm -o out.prn", 1, "truncated.ppm: truncated netpbm data"},
        {"text.txt -o out.prn", 1, "text.txt: unsupported file format"},
        {"empty.png -o out.prn", 1, "empty.png: empty file"},
        {"zero.pgm -o out.prn", 1, "zero.pgm: empty image"},
        {"huge.ppm -o out.prn", 1, "huge.ppm: image too large"},
        {"badmax.pgm -o out.prn", 1, "badmax.pgm: sample 11 exceeds maxval"},
        {". -o out.prn", 1, ".: not a regular file"},
        {"--planes-from twoplanes -o out.prn", 1, "found 2 plane files"},
        {"--planes-from wide --planes 1 --width 64 -o out.prn", 1, "200 bits wide"},
        {"--planes-from nowhere -o out.prn", 1, "nowhere: not a directory"},
        {"--test-page -o nodir/out.prn", 1, "nodir/out.prn: cannot create"},
        {"--test-page -o out.prn --bogus", 2, "--bogus"},
        {"--test-page", 2, "--output is required"},
        {"-o out.prn", 2, "exactly one of them"},
        {"--test-page truncated.png -o out.prn", 2, "exactly one of them"},
        {"--test-page --planes 2 -o out.prn", 2, "--planes"},
        {"--test-page --quality 3 -o out.prn", 2, "--quality"},
        {"--test-page --pass-class 6 -o out.prn", 2, "--pass-class"},
        {"--test-page --width 0 -o out.prn", 2, "--width"},
        {"--test-page --top 70000 -o out.prn", 2, "--top"},
        {"--test-page --top 32768 -o out.prn", 2, "top offset must be at most 32767"},
        {"tall.pgm -o out.prn", 1, "tall.pgm: 32768 rows; a page may have at most 32712 rows"},
        {"--test-page --top 32000 -o out.prn", 1, "at most 712 rows with this --top"},
        {"--test-page --width 10897 -o out.prn", 2, "widest allowed is 10896 pixels"},
        {"--test-page --planes 1 --width 9345 -o out.prn", 2, "widest allowed is 9344 pixels"},
        {"--test-page --quality 4 --width 5441 -o out.prn", 2, "widest allowed is 5440 pixels"},
        {"--test-page --width 10896 --left 60000 -o out.prn", 2, "left offset 60000"},
        {"--test-page --preview nodir/p.png -o out.prn", 1, "nodir/p.png"},
        {"--test-page -o /proc/version", 1,
         "/proc/version: cannot create a temporary file in /proc"},
        {"--test-page -o .", 1, ".: is a directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const ToolRun r = fcformat(c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
        EXPECT_FALSE(fs::exists(dir / "out.prn"));
        for (const auto &entry : fs::directory_iterator(dir))
            EXPECT_NE(entry.path().filename().string().rfind(".out.prn.", 0), 0u)
                << "temporary file left: " << entry.path();
    }
}

// A stream that cannot be written is an error, and a failed job leaves an
// earlier output in place.
TEST_F(FormatTest, WriteErrorsAreReported)
{
    ToolRun r = fcformat("--test-page -o -", "/dev/full");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("standard output: write error"), std::string::npos) << r.err;
    fctest::writeText(dir / "keep.prn", "earlier");
    r = fcformat("--test-page --preview nodir/p.png -o keep.prn");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(fctest::readText(dir / "keep.prn"), "earlier");
}

} // namespace
