// Helpers for the CUPS driver tests: run programs, make raster, decode the
// printer stream the filters write.
#ifndef CUPSTEST_H
#define CUPSTEST_H

#include <cups/raster.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fcdecode.h"

namespace cupstest {

// A private directory, removed with everything in it.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string path;
    std::string file(const std::string &name) const { return path + "/" + name; }
};

struct Result {
    int status = -1; // exit status, or 128 + signal
    std::vector<uint8_t> out;
    std::string err;
};

// A running program with pipes on all three standard streams.
class Child {
  public:
    Child(const std::vector<std::string> &argv, const std::vector<std::string> &env);
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    // Write to the program's standard input (false when it closed it).
    bool write(const std::vector<uint8_t> &bytes);
    void closeInput();
    // Read standard error until it holds text (or the program ends, or
    // seconds pass); standard output is drained meanwhile.
    bool waitForError(const std::string &text, int seconds = 20);
    void signal(int sig);
    // Close input, read to the end and reap.
    Result finish();

  private:
    void pump(int timeoutMs);
    int pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    Result result_;
};

// Run to completion with input on standard input.
Result run(const std::vector<std::string> &argv, const std::vector<std::string> &env = {},
           const std::vector<uint8_t> &input = {});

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

std::string readText(const std::string &path);
void writeText(const std::string &path, const std::string &text);

} // namespace cupstest

#endif
