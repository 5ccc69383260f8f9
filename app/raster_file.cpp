// raster_file.cpp - PWG raster through libcups' reader, Apple raster through
// the app's own.
//
// libcups' reader takes a line of a URF page to be width x bits per pixel /
// 8 bytes, rounded down, where its writer (and so Ghostscript) rounds up: a
// one-bit page whose width is not a multiple of 8 is read a byte short per
// line and PAPPL refuses its header.
//
// Apple raster: an 8-byte "UNIRAST" signature and a 4-byte page count, then
// for each page a 32-byte header (bits per pixel, colour space, duplex,
// quality, media type, input slot, then width, height and resolution as
// 32-bit big-endian numbers at bytes 12, 16 and 20) and its rows.  A row is a
// repeat count (the row appears count + 1 times) and runs of pixels: a byte
// n below 128 is one pixel that appears n + 1 times, 128 fills the rest of
// the row with white, above 128 is 257 - n pixels as they are.
#include "raster_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace fcapp {

namespace {

uint32_t bigEndian32(const unsigned char *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

struct UrfSpace {
    cups_cspace_t space;
    unsigned colours;
    bool white; // its blank is 0xff
};

// The colour space codes of the page header, in libcups' reading.
const UrfSpace kUrfSpaces[] = {
    {CUPS_CSPACE_SW, 1, true},       {CUPS_CSPACE_SRGB, 3, true}, {CUPS_CSPACE_CIELab, 3, false},
    {CUPS_CSPACE_ADOBERGB, 3, true}, {CUPS_CSPACE_W, 1, true},    {CUPS_CSPACE_RGB, 3, true},
    {CUPS_CSPACE_CMYK, 4, false},
};

} // namespace

bool UrfReader::fill()
{
    for (;;) {
        const ssize_t n = read(fd_, in_.data(), in_.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        inPos_ = 0;
        inEnd_ = size_t(n);
        return true;
    }
}

bool UrfReader::readBytes(void *to, size_t count)
{
    auto *out = static_cast<unsigned char *>(to);
    while (count > 0) {
        if (inPos_ == inEnd_ && !fill())
            return false;
        const size_t n = std::min(count, inEnd_ - inPos_);
        memcpy(out, in_.data() + inPos_, n);
        inPos_ += n;
        out += n;
        count -= n;
    }
    return true;
}

void UrfReader::start()
{
    unsigned char head[12];
    if (!readBytes(head, sizeof head) || memcmp(head, "UNIRAST", 8) != 0)
        throw fchost::Error("not an Apple raster (URF) file");
    pagesDeclared_ = bigEndian32(head + 8);
}

bool UrfReader::nextPage(cups_page_header2_t &header)
{
    // Rows a page leaves unread belong to it, not to the next header.
    while (rowsLeft_ > 0)
        if (!readRow(nullptr))
            return false;
    unsigned char h[32];
    if (inPos_ == inEnd_ && !fill())
        return false; // the end of the document
    if (!readBytes(h, sizeof h))
        throw fchost::Error("the document ends within a page header");
    const unsigned bitsPerPixel = h[0];
    const uint32_t width = bigEndian32(h + 12);
    const uint32_t height = bigEndian32(h + 16);
    const uint32_t dpi = bigEndian32(h + 20);
    UrfSpace space =
        h[1] < std::size(kUrfSpaces) ? kUrfSpaces[h[1]] : UrfSpace{CUPS_CSPACE_DEVICE1, 1, false};
    // Apple raster has no one-bit pages; libcups' writer (Ghostscript's urf
    // and appleraster devices) labels its one-bit black raster sGray, so one
    // bit is black ink.
    if (bitsPerPixel == 1 && h[1] == 0)
        space = UrfSpace{CUPS_CSPACE_K, 1, false};
    const uint64_t lineBytes = (uint64_t(width) * bitsPerPixel + 7) / 8;
    if (bitsPerPixel == 0 || width == 0 || height == 0)
        throw fchost::Error("malformed page header: " + std::to_string(width) + " x " +
                            std::to_string(height) + " pixels of " + std::to_string(bitsPerPixel) +
                            " bits");
    if (lineBytes > kMaxRasterLineBytes)
        throw fchost::Error("page rows of " + std::to_string(lineBytes) + " bytes are too long");
    header = cups_page_header2_t{};
    strncpy(header.MediaClass, "PwgRaster", sizeof header.MediaClass - 1);
    header.cupsBitsPerPixel = bitsPerPixel;
    header.cupsColorSpace = space.space;
    header.cupsNumColors = space.colours;
    header.cupsBitsPerColor = bitsPerPixel / space.colours;
    header.cupsColorOrder = CUPS_ORDER_CHUNKED;
    header.cupsWidth = width;
    header.cupsHeight = height;
    header.cupsBytesPerLine = uint32_t(lineBytes);
    header.HWResolution[0] = header.HWResolution[1] = dpi;
    if (dpi > 0) {
        header.PageSize[0] = unsigned(uint64_t(width) * 72 / dpi);
        header.PageSize[1] = unsigned(uint64_t(height) * 72 / dpi);
        header.cupsPageSize[0] = float(width * 72.0 / dpi);
        header.cupsPageSize[1] = float(height * 72.0 / dpi);
    }
    header.cupsInteger[CUPS_RASTER_PWG_TotalPageCount] = pagesDeclared_;
    header.cupsInteger[CUPS_RASTER_PWG_PrintQuality] = h[3];
    header.Duplex = h[2] >= 2 ? CUPS_TRUE : CUPS_FALSE;
    header.Tumble = h[2] == 2 ? CUPS_TRUE : CUPS_FALSE;
    header.MediaPosition = h[5];

    bytesPerLine_ = uint32_t(lineBytes);
    unit_ = (bitsPerPixel + 7) / 8;
    white_ = space.white ? 0xff : 0x00;
    row_.assign(bytesPerLine_, white_);
    rowsLeft_ = height;
    repeats_ = 0;
    return true;
}

bool UrfReader::decodeRow()
{
    unsigned char pixel[32]; // up to 255 bits per pixel
    uint32_t at = 0;
    while (at < bytesPerLine_) {
        unsigned char code;
        if (!readBytes(&code, 1))
            return false;
        if (code == 128) {
            std::fill(row_.begin() + at, row_.end(), white_);
            return true;
        }
        const uint32_t count = code < 128 ? uint32_t(code) + 1 : 257u - code;
        // A run that goes past the end of the row is read whole (the
        // stream stays in step) and cut.
        if (code < 128) {
            if (!readBytes(pixel, unit_))
                return false;
            for (uint32_t i = 0; i < count && at < bytesPerLine_; ++i)
                for (uint32_t b = 0; b < unit_ && at < bytesPerLine_; ++b)
                    row_[at++] = pixel[b];
        } else {
            for (uint32_t i = 0; i < count; ++i) {
                if (!readBytes(pixel, unit_))
                    return false;
                for (uint32_t b = 0; b < unit_ && at < bytesPerLine_; ++b)
                    row_[at++] = pixel[b];
            }
        }
    }
    return true;
}

bool UrfReader::readRow(unsigned char *line)
{
    if (rowsLeft_ == 0)
        return false;
    if (repeats_ == 0) {
        unsigned char repeat;
        if (!readBytes(&repeat, 1) || !decodeRow()) {
            rowsLeft_ = 0;
            return false;
        }
        repeats_ = uint32_t(repeat) + 1;
    }
    --repeats_;
    --rowsLeft_;
    if (line)
        memcpy(line, row_.data(), bytesPerLine_);
    return true;
}

RasterFile::~RasterFile()
{
    if (pwg_)
        cupsRasterClose(pwg_);
    if (fd_ >= 0)
        close(fd_);
}

void RasterFile::open(const char *path)
{
    fd_ = path ? ::open(path, O_RDONLY | O_CLOEXEC) : -1;
    if (fd_ < 0)
        throw fchost::Error(std::string("unable to open the document: ") +
                            strerror(path ? errno : ENOENT));
    char signature[8] = {};
    const bool urf = pread(fd_, signature, sizeof signature, 0) == ssize_t(sizeof signature) &&
                     !memcmp(signature, "UNIRAST", 8);
    if (urf) {
        urf_ = std::make_unique<UrfReader>(fd_);
        urf_->start();
        return;
    }
    pwg_ = cupsRasterOpen(fd_, CUPS_RASTER_READ);
    if (!pwg_)
        throw fchost::Error("not a PWG raster file");
}

bool RasterFile::nextPage(cups_page_header2_t &header)
{
    if (urf_)
        return urf_->nextPage(header);
    if (!pwg_ || !cupsRasterReadHeader2(pwg_, &header))
        return false;
    if (header.cupsBytesPerLine > kMaxRasterLineBytes)
        throw fchost::Error("page rows of " + std::to_string(header.cupsBytesPerLine) +
                            " bytes are too long");
    return true;
}

bool RasterFile::readRow(unsigned char *line, uint32_t bytes)
{
    if (urf_)
        return urf_->readRow(line);
    return pwg_ && cupsRasterReadPixels(pwg_, line, bytes) == bytes;
}

} // namespace fcapp
