// raster_file.h - PWG and Apple (URF) raster documents read from a file,
// page by page and row by row.
#ifndef FCAPP_RASTER_FILE_H
#define FCAPP_RASTER_FILE_H

#include <cups/raster.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fchost.h"

namespace fcapp {

// Longest raster line taken, in bytes (a 100-inch line of 64-bit pixels at
// 600 dpi is under half of it); a longer one is refused before any memory
// is taken for it.
constexpr uint32_t kMaxRasterLineBytes = 4u << 20;

// Apple raster as its producers write it: lines of width x bits per pixel
// / 8 bytes rounded up, and a one-bit page (Ghostscript's urf device makes
// them by default) black where a bit is set.
class UrfReader {
  public:
    explicit UrfReader(int fd) : fd_(fd) {}
    // Read the file header.  Throws fchost::Error when it is not URF.
    void start();
    // The next page's header as libcups fills it in; false at the end.
    // Throws fchost::Error for a page that cannot be read.
    bool nextPage(cups_page_header2_t &header);
    // The next row of the page, header.cupsBytesPerLine bytes; false when
    // the page's data ends early or is malformed.
    bool readRow(unsigned char *line);

  private:
    bool fill();
    bool readBytes(void *to, size_t count);
    bool decodeRow();

    int fd_;
    std::vector<unsigned char> in_ = std::vector<unsigned char>(65536);
    size_t inPos_ = 0, inEnd_ = 0;
    uint32_t pagesDeclared_ = 0;
    uint32_t bytesPerLine_ = 0;
    uint32_t unit_ = 1; // bytes of one pixel in the run coding
    uint32_t rowsLeft_ = 0;
    uint32_t repeats_ = 0; // more copies of row_ to hand out
    unsigned char white_ = 0xff;
    std::vector<unsigned char> row_;
};

// A raster document of either kind.
class RasterFile {
  public:
    RasterFile() = default;
    ~RasterFile();
    RasterFile(const RasterFile &) = delete;
    RasterFile &operator=(const RasterFile &) = delete;

    // Open the document.  Throws fchost::Error when the file cannot be
    // opened or read as raster.
    void open(const char *path);
    // As UrfReader::nextPage, for either kind.
    bool nextPage(cups_page_header2_t &header);
    bool readRow(unsigned char *line, uint32_t bytes);

  private:
    int fd_ = -1;
    cups_raster_t *pwg_ = nullptr;
    std::unique_ptr<UrfReader> urf_;
};

} // namespace fcapp

#endif // FCAPP_RASTER_FILE_H
