// The tools' outputs: a run's files appear together or not at all, PBM rows
// are held to their header, and what is written in place.
#include "fchost.h"
#include "fcoutput.h"
#include "fctest_system.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Counts every entry directly in the directory, hidden ones too, so a temporary file left beside
// its target shows whatever its name.
size_t filesIn(const std::string &dir)
{
    return static_cast<size_t>(
        std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(CommitAll, NoneAppearsWhenOneFails)
{
    const fctest::TempDir dir;
    std::vector<std::unique_ptr<fchost::OutputFile>> outputs;
    outputs.push_back(fchost::OutputFile::open(dir.file("a")));
    // On Linux this device opens normally but fails writes for lack of space. It stands between
    // two good files, so commitAll has one output before the failure and one after it. The write
    // loop must not throw; the error has to surface in commitAll.
    outputs.push_back(fchost::OutputFile::open("/dev/full"));
    outputs.push_back(fchost::OutputFile::open(dir.file("b")));
    for (const auto &out : outputs)
        out->write("bytes", 5);
    EXPECT_THROW(fchost::commitAll(outputs), fchost::Error);
    // Destroys the outputs before counting, so whatever their destructors remove is already gone.
    outputs.clear();
    EXPECT_EQ(filesIn(dir.path), 0u) << "a, b or a temporary file left";

    outputs.push_back(fchost::OutputFile::open(dir.file("a")));
    outputs.push_back(fchost::OutputFile::open(dir.file("b")));
    for (const auto &out : outputs)
        out->write("bytes", 5);
    fchost::commitAll(outputs);
    EXPECT_EQ(fctest::readText(dir.file("a")), "bytes");
    EXPECT_EQ(fctest::readText(dir.file("b")), "bytes");
    EXPECT_EQ(filesIn(dir.path), 2u);
}

TEST(PbmFile, RowsHeldToTheHeader)
{
    const fctest::TempDir dir;
    // Nine pixels take two bytes, highest bit first: 0xA5 holds the first eight and the top bit of
    // 0x80 the ninth.
    const uint8_t row[2] = {0xA5, 0x80};
    {
        // The inner scope destroys the file, one row short of its header, before the check that
        // nothing appeared.
        fchost::PbmFile pbm(dir.file("short.pbm"), 9, 2);
        pbm.writeRow(row);
        EXPECT_THROW(pbm.commit(), fchost::Error);
    }
    EXPECT_FALSE(fs::exists(dir.file("short.pbm")));

    fchost::PbmFile pbm(dir.file("p.pbm"), 9, 2);
    // The same row with one byte per pixel: 10100101 and then 1, which must pack to 0xA5, 0x80.
    const uint8_t pixels[9] = {1, 0, 1, 0, 0, 1, 0, 1, 1};
    pbm.writeRow(row);
    pbm.writePixels(pixels);
    // A third row is refused without spoiling the two already written, as the commit still
    // succeeds.
    EXPECT_THROW(pbm.writeRow(row), fchost::Error);
    pbm.commit();
    const fchost::PlaneSet back = fchost::readPlanePbm(dir.file("p.pbm"));
    ASSERT_EQ(back.rows, 2u);
    EXPECT_EQ(back.row(0, 0)[0], 0xA5);
    EXPECT_EQ(back.row(0, 0)[1], 0x80);
    EXPECT_EQ(back.row(0, 1)[0], 0xA5);
    EXPECT_EQ(back.row(0, 1)[1], 0x80);
}

TEST(WritesInPlace, DevicesFifosAndStandardOutput)
{
    const fctest::TempDir dir;
    fctest::writeText(dir.file("file"), "x");
    // A blocking open of a FIFO for writing waits for a reader, and none exists here, so the
    // answer must come without one.
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    // A directory and a missing path both count as not in place.
    const struct {
        std::string path;
        bool inPlace;
    } cases[] = {
        {"-", true},         {"/dev/stdout", true},        {"/dev/fd/1", true},
        {"/dev/null", true}, {dir.file("fifo"), true},     {dir.file("file"), false},
        {dir.path, false},   {dir.file("missing"), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fchost::writesInPlace(c.path), c.inPlace) << c.path;
}

} // namespace
