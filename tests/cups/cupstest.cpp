/*
 * Makes the input for the CUPS filters and checks their output. A page header and a row painter
 * become raster bytes that a filter can read, and the printer stream it writes is parsed back into
 * commands or rebuilt into planes whose dots can be counted. The stream helpers share no state:
 * each parses the bytes it is given from the start. The last helper lays out a directory tree in
 * which the built filters stand in for the installed ones of the same name.
 */
#include "cupstest.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>

namespace cupstest {

// With no file name after the options, a CUPS filter reads its input from standard input.
std::vector<std::string> filterArgs(const std::string &program, const std::string &options)
{
    return {program, "1", "tester", "test job", "1", options};
}

cups_page_header2_t header(unsigned cs, uint32_t width, uint32_t height, unsigned xres,
                           unsigned bits)
{
    cups_page_header2_t h{};
    int channels = 1;
    switch (cs) {
    case CUPS_CSPACE_CMY:
    case CUPS_CSPACE_RGB:
    case CUPS_CSPACE_SRGB:
    case CUPS_CSPACE_ADOBERGB: channels = 3; break;
    case CUPS_CSPACE_CMYK: channels = 4; break;
    default: break;
    }
    h.cupsColorSpace = cups_cspace_t(cs);
    h.cupsColorOrder = CUPS_ORDER_CHUNKED;
    h.cupsBitsPerColor = bits;
    // Chunked 1-bit pixels of three colours are padded to 4 bits, so ten of them take 40 bits, or
    // 5 bytes; 8-bit CMYK takes 32 bits a pixel.
    h.cupsBitsPerPixel = bits == 1 && channels == 3 ? 4 : bits * channels;
    h.cupsWidth = width;
    h.cupsHeight = height;
    h.cupsBytesPerLine = (width * h.cupsBitsPerPixel + 7) / 8;
    h.cupsNumColors = unsigned(channels);
    h.HWResolution[0] = xres;
    h.HWResolution[1] = 300;
    h.PageSize[0] = 612;
    h.PageSize[1] = 792;
    // Points from the bottom left corner: left, bottom, right, top. The top margin is thus 792 -
    // 780 = 12 points, the bottom one 36.
    h.ImagingBoundingBox[0] = 18;
    h.ImagingBoundingBox[1] = 36;
    h.ImagingBoundingBox[2] = 594;
    h.ImagingBoundingBox[3] = 780;
    h.cupsInteger[1] = 4;
    return h;
}

std::vector<uint8_t> raster(const std::vector<RasterPage> &pages)
{
    // Write through a temporary file: a pipe would block on big pages.
    char name[] = "/tmp/fc-raster-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0)
        throw std::runtime_error("mkstemp failed");
    cups_raster_t *r = cupsRasterOpen(fd, CUPS_RASTER_WRITE);
    for (const RasterPage &page : pages) {
        cups_page_header2_t h = page.header;
        cupsRasterWriteHeader2(r, &h);
        std::vector<uint8_t> row(h.cupsBytesPerLine);
        // The header keeps its full cupsHeight, so with 100 rows declared and rowsWritten 40 the
        // reader runs out of data after row 39.
        const uint32_t rows = page.rowsWritten < 0 ? h.cupsHeight : uint32_t(page.rowsWritten);
        for (uint32_t y = 0; y < rows; ++y) {
            // The buffer is reused, so without this a painter that sets only some bytes would
            // inherit the previous row's.
            std::fill(row.begin(), row.end(), 0);
            if (page.paint)
                page.paint(y, row.data());
            cupsRasterWritePixels(r, row.data(), unsigned(row.size()));
        }
    }
    // Closing the raster stream leaves the descriptor open, hence the separate close.
    cupsRasterClose(r);
    ::close(fd);
    std::vector<uint8_t> bytes = fctest::readBytes(name);
    ::unlink(name);
    return bytes;
}

fcdecode::Reconstruction decode(const std::vector<uint8_t> &stream, int planes, int top, int left)
{
    const fcdecode::Parsed parsed = fcdecode::parse(stream);
    // A failed expectation doesn't return, so whatever commands were parsed are still
    // reconstructed.
    EXPECT_TRUE(parsed.ok()) << (parsed.error ? parsed.error->what() : "");
    fcdecode::Geometry g;
    g.planes = planes;
    g.top = top;
    g.left = left;
    fcdecode::Reconstruction rec = fcdecode::reconstruct(parsed.commands, g);
    EXPECT_TRUE(rec.ok()) << (rec.error ? rec.error->what() : "");
    return rec;
}

uint64_t dotsIn(const fcdecode::Page &page, int plane, int x0, int y0, int x1, int y1)
{
    // A plane the page lacks counts as blank.
    if (plane >= int(page.planes.size()))
        return 0;
    const fcdecode::Plane &p = page.planes[size_t(plane)];
    uint64_t n = 0;
    for (int y = std::max(0, y0); y < std::min(p.height, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(p.width, x1); ++x)
            n += p.at(x, y) ? 1 : 0;
    return n;
}

size_t countCommands(const std::vector<uint8_t> &stream, fcdecode::Kind kind)
{
    const fcdecode::Parsed parsed = fcdecode::parse(stream);
    size_t n = 0;
    for (const auto &c : parsed.commands)
        n += c.kind == kind;
    return n;
}

bool endsWithEject(const std::vector<uint8_t> &stream)
{
    const fcdecode::Parsed parsed = fcdecode::parse(stream);
    return parsed.ok() && !parsed.commands.empty() &&
           parsed.commands.back().kind == fcdecode::Kind::Eject;
}

std::string serverBin(const TempDir &dir, const std::vector<std::string> &filters)
{
    namespace fs = std::filesystem;
    const std::string bin = dir.file("serverbin");
    fs::create_directories(bin + "/filter");
    // The filter directory was made above as a real one, so a link of that name would collide with
    // it.
    for (const auto &e : fs::directory_iterator("/usr/lib/cups"))
        if (e.path().filename() != "filter")
            fs::create_symlink(e.path(), bin + "/" + e.path().filename().string());
    // The system's filters, but for those the build's copies replace: a
    // link to an installed rastertofc would have the copy below write
    // through it into the system.
    std::set<std::string> ours;
    for (const std::string &f : filters)
        ours.insert(fs::path(f).filename().string());
    for (const auto &e : fs::directory_iterator("/usr/lib/cups/filter"))
        if (!ours.count(e.path().filename().string()))
            fs::create_symlink(e.path(), bin + "/filter/" + e.path().filename().string());
    for (const std::string &f : filters) {
        const std::string to = bin + "/filter/" + fs::path(f).filename().string();
        fs::copy_file(f, to);
        ::chmod(to.c_str(), 0755);
    }
    // Set explicitly because the umask or a private temporary directory could keep another user
    // from reaching the filters.
    for (const std::string &d : {dir.path, bin, bin + "/filter"})
        ::chmod(d.c_str(), 0755);
    return bin;
}

} // namespace cupstest
