// Helpers for the CUPS driver tests: make raster, decode the printer stream
// the filters write, set up a filter directory; files and programs come
// from the shared test support.
#ifndef CUPSTEST_H
#define CUPSTEST_H

#include <cups/raster.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fcdecode.h"
#include "fctest.h"

namespace cupstest {

using fctest::Child;
using fctest::readText;
using fctest::Result;
using fctest::run;
using fctest::TempDir;
using fctest::writeText;

// The standard filter arguments around options: job 1, user, title, 1 copy.
std::vector<std::string> filterArgs(const std::string &program, const std::string &options = "");

// A raster page: header fields and a row painter.
struct RasterPage {
    cups_page_header2_t header{};
    // Fill row y (cupsBytesPerLine bytes).  Default: all zero.
    std::function<void(uint32_t y, uint8_t *row)> paint;
    // Write only this many rows (a truncated page); -1 for all.
    int64_t rowsWritten = -1;
};

// An 8-bit header for colour space cs at xres x 300 dpi, width x height
// pixels, with the driver's margins on a Letter page.
cups_page_header2_t header(unsigned cs, uint32_t width, uint32_t height, unsigned xres = 300,
                           unsigned bits = 8);

// Raster bytes (uncompressed) of the pages.
std::vector<uint8_t> raster(const std::vector<RasterPage> &pages);

// Decode a stream for planes; fails the test when it does not parse.
fcdecode::Reconstruction decode(const std::vector<uint8_t> &stream, int planes, int top, int left);

// Dots of a page's plane inside [x0, x1) x [y0, y1) (clipped to the page).
uint64_t dotsIn(const fcdecode::Page &page, int plane, int x0, int y0, int x1, int y1);

// Commands of a kind in a parsed stream.
size_t countCommands(const std::vector<uint8_t> &stream, fcdecode::Kind kind);

// Whether the stream's last command is an eject.
bool endsWithEject(const std::vector<uint8_t> &stream);

// A CUPS server binary directory dir/serverbin: the system's programs and
// filters linked, the filters given copied in with mode 0755 whatever the
// build tree's modes, every directory 0755.  Returns its path.
std::string serverBin(const TempDir &dir, const std::vector<std::string> &filters);

} // namespace cupstest

#endif
