// The image room: netpbm details, whole files and whole PNGs.
#include "fchost.h"
#include "fctest.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <thread>

namespace {

fchost::Image readBytes(const std::string &bytes)
{
    return fchost::readImageData(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(),
                                 "mem");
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

} // namespace
