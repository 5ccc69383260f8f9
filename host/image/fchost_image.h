/*
 * fchost_image.h - the image room: PNG, netpbm and JPEG files read whole
 * or a row at a time as 8-bit gray or RGB, and PNG written.
 */
#ifndef FCHOST_IMAGE_H
#define FCHOST_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fcerror.h"

namespace fchost {

/* Largest image accepted, checked from the header before any pixel memory is
 * obtained. */
constexpr uint32_t kMaxImageWidth = 65535;
constexpr uint32_t kMaxImageHeight = 1u << 20;
constexpr uint64_t kMaxImagePixels = uint64_t{1} << 27;

/* An 8-bit image: channels 1 (gray, 0 black .. 255 white) or 3 (RGB), rows
 * top to bottom, no padding.  Transparency is composited onto white and
 * deeper samples reduced to 8 bits when the image is read. */
struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    int channels = 0;
    std::vector<uint8_t> pixels;
    /* The file's embedded ICC profile (PNG iCCP, JPEG APP2), empty when it
     * has none: the pixels are then sRGB. */
    std::vector<uint8_t> iccProfile;

    const uint8_t *row(uint32_t y) const { return pixels.data() + size_t{y} * width * channels; }
    uint8_t *row(uint32_t y) { return pixels.data() + size_t{y} * width * channels; }
};

/* Size of an image file, from its header alone (checked as readImage does). */
struct ImageInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    int channels = 0;
};
ImageInfo probeImage(const std::string &path);

/* Read a PNG (any colour type and depth, interlaced or not) or a netpbm file
 * (P1-P6, maxval up to 65535), chosen by the file's first bytes.  Throws
 * Error naming path for an unreadable, truncated, unsupported, empty or
 * oversized file.  readImageData does the same from memory; name is used in
 * messages. */
Image readImage(const std::string &path);
Image readImageData(const uint8_t *data, size_t size, const std::string &name);

/* Read a JPEG (baseline or progressive; gray, YCbCr, RGB, CMYK or YCCK) as
 * 8-bit gray or RGB, CMYK by a plain ink-to-RGB conversion, with its
 * embedded ICC profile (APP2) in iccProfile.  The size is
 * checked as readImage does before pixel memory is obtained; a file that
 * ends early or whose data stops short of the last row is an error.  Throws
 * Error naming path (name) for anything it cannot read.  isJpeg tells a
 * JPEG by its first bytes. */
bool isJpeg(const uint8_t *data, size_t size);
Image readJpeg(const std::string &path);
Image readJpegData(const uint8_t *data, size_t size, const std::string &name);

/* The whole content of a file; throws Error naming path when it cannot be
 * read, is not a regular file or is larger than kMaxFileBytes. */
constexpr uint64_t kMaxFileBytes = uint64_t{1} << 30;
std::vector<uint8_t> readFileBytes(const std::string &path);

/* Write img as an 8-bit PNG (gray or RGB).  Throws Error on failure. */
void writePng(const std::string &path, const Image &img);

/* An image file read a row at a time, so a page need not be held whole.
 * Raw netpbm (P4-P6) and PNG of 8-bit gray or RGB, not interlaced, with no
 * transparency and no gamma but sRGB's, are read from the file as their rows
 * are asked for; any other file is read whole, as readImage does, and handed
 * out a row at a time.  The rows are readImage's, byte for byte.  The header
 * is checked on opening; a fault in the data is thrown (as Error, with
 * readImage's message) by the row that meets it. */
class ImageRows {
  public:
    explicit ImageRows(const std::string &path);
    ~ImageRows();
    ImageRows(const ImageRows &) = delete;
    ImageRows &operator=(const ImageRows &) = delete;

    const ImageInfo &info() const;
    /* As Image::iccProfile. */
    const std::vector<uint8_t> &iccProfile() const;
    /* Whether rows come from the file as they are read (else from a whole
     * image in memory). */
    bool streamed() const;
    /* The next row: info().width x info().channels bytes, valid until the
     * next call.  Throws Error past the last row. */
    const uint8_t *next();

    struct Impl;

  private:
    std::string path_;
    std::unique_ptr<Impl> impl_;
};

} // namespace fchost

#endif /* FCHOST_IMAGE_H */
