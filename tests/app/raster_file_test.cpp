// raster_file_test.cpp - Apple raster as its producers write it, and the
// malformed kinds, through the app's reader; PWG through RasterFile.
#include "raster_file.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

void put32(Bytes &b, uint32_t v)
{
    // The highest byte goes first, as URF stores its numbers: 300 becomes 00 00 01 2C.
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(uint8_t(v >> s));
}

// The eight-byte signature includes its NUL, and the page count follows it. A count of 0 is
// accepted as well, as the one-bit test shows.
Bytes fileHeader(uint32_t pages = 1)
{
    Bytes b = {'U', 'N', 'I', 'R', 'A', 'S', 'T', 0};
    put32(b, pages);
    return b;
}

void pageHeader(Bytes &b, uint8_t bitsPerPixel, uint8_t space, uint32_t width, uint32_t height,
                uint32_t dpi = 300)
{
    const size_t at = b.size();
    // A page header is 32 bytes, zeroed here so that the fields not set below read as 0. Growing b
    // first matters, since the copy further down writes over existing bytes and does not append.
    b.resize(at + 32, 0);
    b[at] = bitsPerPixel;
    b[at + 1] = space;
    b[at + 2] = 1; // one-sided
    b[at + 3] = 4; // normal
    Bytes tail;
    put32(tail, width);
    put32(tail, height);
    put32(tail, dpi);
    // Width, height and resolution lie at offsets 12, 16 and 20 of the page header.
    std::copy(tail.begin(), tail.end(), b.begin() + long(at) + 12);
}

// The bytes as a file descriptor open for reading from the start.
struct MemFile {
    explicit MemFile(const Bytes &b) : fd(memfd_create("raster", 0))
    {
        EXPECT_EQ(write(fd, b.data(), b.size()), ssize_t(b.size()));
        // Writing leaves the offset at the end, where a reader would find nothing.
        lseek(fd, 0, SEEK_SET);
    }
    // The object owns the descriptor, so it must outlive a reader that was given fd.
    ~MemFile() { close(fd); }
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd); }
    int fd;
};

// The readers' calls, with what they throw as why.
template <typename Call> bool tried(std::string &why, const Call &call)
{
    // Cleared before each call, so that false with an empty why means the call itself said no, as
    // at the end of a document, and false with a text means it threw.
    why.clear();
    try {
        return call();
    } catch (const fchost::Error &e) {
        why = e.what();
        return false;
    }
}

bool started(fcapp::UrfReader &r, std::string &why)
{
    return tried(why, [&] {
        r.start();
        return true;
    });
}

bool opened(fcapp::RasterFile &file, const char *path, std::string &why)
{
    return tried(why, [&] {
        file.open(path);
        return true;
    });
}

// A template, because the URF reader and RasterFile are both stepped from page to page this way.
template <typename Reader> bool nextPage(Reader &r, cups_page_header2_t &h, std::string &why)
{
    return tried(why, [&] { return r.nextPage(h); });
}

// Every row of the first page, or what could be read before a failure.
std::vector<Bytes> readPage(const Bytes &file, cups_page_header2_t &h, std::string &why)
{
    // Declared before the reader, so the descriptor is closed only after the reader is gone.
    MemFile f(file);
    fcapp::UrfReader r(f.fd);
    std::vector<Bytes> rows;
    if (!started(r, why) || !nextPage(r, h, why))
        return rows;
    Bytes row(h.cupsBytesPerLine);
    // Ends at the first row that can't be had, be it the end of the page or broken data. The
    // buffer is used again for each row, so a copy is kept.
    while (r.readRow(row.data()))
        rows.push_back(row);
    return rows;
}

TEST(UrfReader, OneBitRowsAreRoundedUpAndBlack)
{
    // 2479 pixels of one bit: 310 bytes, the last run a literal one that
    // ends on the last byte (Ghostscript's urf device, an A4 page).
    Bytes b = fileHeader(0);
    // 2479 bits are 309.875 bytes, so a row takes 310, and the runs below add up to that: 128 +
    // 128 + 54.
    pageHeader(b, 1, 0, 2479, 2);
    for (int row = 0; row < 2; ++row) {
        // Each coded row starts with how often it is repeated after its first appearance.
        b.push_back(0);    // once
        // A code up to 127 repeats the next unit code + 1 times. With one bit per pixel that unit
        // is a whole byte.
        b.push_back(127);  // 128 times ...
        b.push_back(0x00); //   ... white
        b.push_back(127);  // and again
        b.push_back(0x00);
        // Codes above 128 announce 257 - code literal units, so 54 bytes are coded as 203.
        b.push_back(257 - 54); // 54 bytes as they are
        for (int i = 0; i < 54; ++i)
            b.push_back(uint8_t(row ? 0x0f : 0xf0));
    }
    cups_page_header2_t h;
    std::string why;
    const auto rows = readPage(b, h, why);
    ASSERT_EQ(rows.size(), 2u) << why;
    EXPECT_EQ(h.cupsBytesPerLine, 310u);
    EXPECT_EQ(h.cupsColorSpace, CUPS_CSPACE_K);
    EXPECT_EQ(h.cupsBitsPerColor, 1u);
    EXPECT_EQ(rows[0][0], 0x00);
    EXPECT_EQ(rows[0][309], 0xf0);
    EXPECT_EQ(rows[1][309], 0x0f); // the second row is read in step
}

TEST(UrfReader, RunsRepeatsAndFill)
{
    struct Case {
        const char *name;
        uint8_t bits, space;
        uint32_t width;
        Bytes rows; // coded rows
        std::vector<Bytes> want;
    };
    // In the first case 0 means the row appears once, 1 doubles the pixel 0x10, and 128 fills what
    // is left of the row. The fill is white in the colour space at hand: 0xff for gray, 0 for
    // CMYK. In the last case code 3 asks for four pixels in a row of two; the surplus is dropped,
    // and 255 then starts two literal pixels of the next row.
    const std::vector<Case> cases = {
        {"gray: a repeated pixel, then the rest white",
         8,
         0,
         4,
         {0, 1, 0x10, 128},
         {{0x10, 0x10, 0xff, 0xff}}},
        {"a row that appears three times",
         8,
         4,
         2,
         {2, 1, 0x20},
         {{0x20, 0x20}, {0x20, 0x20}, {0x20, 0x20}}},
        {"sRGB pixels are three bytes",
         24,
         1,
         2,
         {0, 0, 1, 2, 3, 0, 4, 5, 6},
         {{1, 2, 3, 4, 5, 6}}},
        {"CMYK fills with no ink", 32, 6, 2, {0, 0, 9, 9, 9, 9, 128}, {{9, 9, 9, 9, 0, 0, 0, 0}}},
        {"a run past the row's end is cut and the next row read in step",
         8,
         0,
         2,
         {0, 3, 0x30, 0, 255, 0x41, 0x42},
         {{0x30, 0x30}, {0x41, 0x42}}},
    };
    for (const Case &c : cases) {
        Bytes b = fileHeader();
        // The height is the number of rows wanted, so a repeat counted wrongly shows up as too few
        // or too many rows.
        pageHeader(b, c.bits, c.space, c.width, uint32_t(c.want.size()));
        b.insert(b.end(), c.rows.begin(), c.rows.end());
        cups_page_header2_t h;
        std::string why;
        EXPECT_EQ(readPage(b, h, why), c.want) << c.name << " " << why;
    }
}

TEST(UrfReader, MalformedDocuments)
{
    struct Case {
        const char *name;
        Bytes file;
        // How far the reader gets: start() succeeds, nextPage() finds a page, and then this many
        // rows can be read.
        bool opens, pages;
        size_t rows;
    };
    const auto page = [](uint8_t bits, uint32_t width, uint32_t height, Bytes rows) {
        Bytes b = fileHeader();
        pageHeader(b, bits, 0, width, height);
        b.insert(b.end(), rows.begin(), rows.end());
        return b;
    };
    Bytes shortHeader = fileHeader();
    // 20 of the 32 bytes of a page header.
    shortHeader.resize(shortHeader.size() + 20);
    // In the row too long to take, 0x10000000 pixels of eight bytes make 2^31 bytes, one more than
    // a signed 32-bit int holds. In the last case code 255 promises two literal pixels and one
    // byte follows, so not even that row counts.
    const std::vector<Case> cases = {
        {"not URF", {'R', 'a', 'S', '2', 'P', 'w', 'g', 'R', 0, 0, 0, 1}, false, false, 0},
        {"no page", fileHeader(), true, false, 0},
        {"a page header cut short", shortHeader, true, false, 0},
        {"no width", page(8, 0, 1, {}), true, false, 0},
        {"no bits", page(0, 8, 1, {}), true, false, 0},
        {"rows too long to take", page(64, 0x10000000, 1, {}), true, false, 0},
        {"rows stop within the page", page(8, 2, 3, {0, 1, 0}), true, true, 1},
        {"a row stops within its runs", page(8, 4, 1, {0, 255, 1}), true, true, 0},
    };
    for (const Case &c : cases) {
        MemFile f(c.file);
        fcapp::UrfReader r(f.fd);
        std::string why;
        // These stop the test at once, because the steps after them need a reader and a header in
        // the expected state.
        ASSERT_EQ(started(r, why), c.opens) << c.name;
        if (!c.opens)
            continue;
        cups_page_header2_t h;
        ASSERT_EQ(nextPage(r, h, why), c.pages) << c.name;
        if (!c.pages) {
            // The end of a document says nothing; a page that cannot be read does.
            EXPECT_EQ(why.empty(), std::string(c.name) == "no page") << c.name << ": " << why;
            continue;
        }
        Bytes row(h.cupsBytesPerLine);
        size_t rows = 0;
        // Rows completed before the data ran out still count, so a page that breaks off gives up
        // its good part.
        while (r.readRow(row.data()))
            ++rows;
        EXPECT_EQ(rows, c.rows) << c.name;
    }
}

TEST(UrfReader, PagesFollowEachOtherWhateverWasRead)
{
    Bytes b = fileHeader(2);
    pageHeader(b, 8, 0, 2, 2);
    b.insert(b.end(), {1, 1, 0x50}); // one row twice
    // The second page differs in width, height and resolution, so nothing kept from the first can
    // pass for it.
    pageHeader(b, 8, 0, 3, 1, 600);
    b.insert(b.end(), {0, 2, 0x60});
    MemFile f(b);
    fcapp::UrfReader r(f.fd);
    std::string why;
    cups_page_header2_t h;
    ASSERT_TRUE(started(r, why) && nextPage(r, h, why));
    // The page count of the file header reaches the caller through the PWG field of each page
    // header.
    EXPECT_EQ(h.cupsInteger[CUPS_RASTER_PWG_TotalPageCount], 2u);
    Bytes row(2);
    ASSERT_TRUE(r.readRow(row.data())); // the second row is left unread
    // The unread row is a repeat the reader still holds, not bytes in the file. It must be dropped
    // here, or it would turn up as a row of the next page.
    ASSERT_TRUE(nextPage(r, h, why)) << why;
    EXPECT_EQ(h.cupsWidth, 3u);
    EXPECT_EQ(h.HWResolution[1], 600u);
    Bytes third(3);
    ASSERT_TRUE(r.readRow(third.data()));
    EXPECT_EQ(third, Bytes({0x60, 0x60, 0x60}));
    EXPECT_FALSE(nextPage(r, h, why));
    // With both pages read the file ends cleanly, which is no error.
    EXPECT_TRUE(why.empty());
}

TEST(RasterFile, PwgThroughLibcups)
{
    const int fd = memfd_create("pwg", 0);
    cups_raster_t *ras = cupsRasterOpen(fd, CUPS_RASTER_WRITE_PWG);
    cups_page_header2_t h;
    ASSERT_TRUE(cupsRasterInitPWGHeader(&h, pwgMediaForPWG("na_letter_8.5x11in"), "sgray_8", 300,
                                        300, "one-sided", nullptr));
    // Cut down before the header is written, so that two rows make a complete page.
    h.cupsHeight = 2;
    ASSERT_TRUE(cupsRasterWriteHeader2(ras, &h));
    Bytes line(h.cupsBytesPerLine, 0x80);
    for (int y = 0; y < 2; ++y)
        cupsRasterWritePixels(ras, line.data(), unsigned(line.size()));
    // This ends the raster stream but leaves fd open, so the bytes can still be read and fd is
    // closed separately below.
    cupsRasterClose(ras);
    lseek(fd, 0, SEEK_SET);

    fcapp::RasterFile file;
    std::string why;
    // The path names the open descriptor, so fd has to stay open until the reading is done.
    ASSERT_TRUE(opened(file, ("/proc/self/fd/" + std::to_string(fd)).c_str(), why)) << why;
    cups_page_header2_t got;
    ASSERT_TRUE(nextPage(file, got, why)) << why;
    EXPECT_EQ(got.cupsWidth, 2550u);
    Bytes row(got.cupsBytesPerLine);
    EXPECT_TRUE(file.readRow(row.data(), got.cupsBytesPerLine));
    EXPECT_TRUE(file.readRow(row.data(), got.cupsBytesPerLine));
    EXPECT_EQ(row, line);
    // The page has two rows, so a third is refused although the size is right.
    EXPECT_FALSE(file.readRow(row.data(), got.cupsBytesPerLine));
    EXPECT_FALSE(nextPage(file, got, why));
    close(fd);

    fcapp::RasterFile missing;
    EXPECT_FALSE(opened(missing, "/nonexistent/document", why));
    EXPECT_NE(why.find("unable to open"), std::string::npos);
}

} // namespace
