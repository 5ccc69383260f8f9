// pictures - PBM and PNG files written through an output file.
#include "fcoutput.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace fchost {

// Writes bitmaps and PNG pictures through an OutputFile, which decides whether the result appears
// under its name. A PbmFile sends its header on construction, then takes exactly height rows, and
// commit() or release() ends it. The PNG functions write the picture in one call, and only
// writePngFile commits it.
PbmFile::PbmFile(const std::string &path, uint32_t width, uint32_t height)
    : out_(OutputFile::open(path)), width_(width), height_(height), packed_((width + 7) / 8)
{
    const std::string header = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
    out_->write(header.data(), header.size());
}

void PbmFile::writeRow(const uint8_t *row)
{
    if (rows_ >= height_)
        throw Error(out_->name() + ": more rows than the " + std::to_string(height_) +
                    " its header says");
    ++rows_;
    out_->write(row, packed_.size());
}

void PbmFile::writePixels(const uint8_t *pixels)
{
    // The buffer is reused between rows and the loop only sets bits, so old ink must be cleared
    // first. Pixel 10, for example, sets 0x80 >> 2 = 0x20 in byte 1.
    std::fill(packed_.begin(), packed_.end(), 0);
    for (uint32_t x = 0; x < width_; ++x)
        if (pixels[x])
            packed_[x / 8] = static_cast<uint8_t>(packed_[x / 8] | (0x80 >> (x % 8)));
    writeRow(packed_.data());
}

std::unique_ptr<OutputFile> PbmFile::release()
{
    // A short file never leaves here. Afterwards out_ is null, so the PbmFile must not be used
    // again.
    if (rows_ != height_)
        throw Error(out_->name() + ": " + std::to_string(rows_) + " of " + std::to_string(height_) +
                    " rows written");
    return std::move(out_);
}

void PbmFile::commit()
{
    release()->commit();
}

void writePngTo(OutputFile &out, uint32_t width, uint32_t height, int channels,
                const uint8_t *pixels)
{
    // libpng's own file writer removes the path when writing fails, whatever
    // it is; here it only writes to the stream and the output file decides.
    static const uint8_t white[3] = {255, 255, 255};
    const bool empty = width == 0 || height == 0;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = empty ? 1 : width;
    image.height = empty ? 1 : height;
    image.format = channels == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
    // Cleared so that an errno left by an earlier call is not reported as the cause.
    errno = 0;
    // A row stride of 0 tells libpng that rows follow each other without padding.
    if (png_image_write_to_stdio(&image, out.stream(), 0, empty ? white : pixels, 0, nullptr) ==
        0) {
        const int err = errno;
        const std::string why = std::ferror(out.stream()) && err
                                    ? ": write error: " + std::string(std::strerror(err))
                                    : ": cannot write PNG: " + std::string(image.message);
        png_image_free(&image);
        throw Error(out.name() + why);
    }
}

void writePngFile(const std::string &path, uint32_t width, uint32_t height, int channels,
                  const uint8_t *pixels)
{
    // If writing throws, the uncommitted output is discarded as it goes out of scope.
    const auto out = OutputFile::open(path);
    writePngTo(*out, width, height, channels, pixels);
    out->commit();
}

} // namespace fchost
