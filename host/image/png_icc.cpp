// The embedded colour profile of a PNG, for the image reader.
#include "png_icc.h"

#include <png.h>

#include <cstring>

namespace fchost::image {

std::vector<uint8_t> iccChunkOf(void *png, void *info)
{
    png_charp name = nullptr;
    int compression = 0;
    png_bytep bytes = nullptr;
    png_uint_32 length = 0;
    if (png_get_iCCP(static_cast<png_structp>(png), static_cast<png_infop>(info), &name,
                     &compression, &bytes, &length) &&
        bytes && length)
        return {bytes, bytes + length};
    return {};
}

// libpng reads the chunk; the pixels are read by the simplified interface.
std::vector<uint8_t> pngIccProfile(const uint8_t *data, size_t size)
{
    struct Source {
        const uint8_t *data;
        size_t size, at;
    } src{data, size, 0};
    // Quiet: the pixel reader reports what is wrong with the file.
    png_structp png = png_create_read_struct(
        PNG_LIBPNG_VER_STRING, nullptr, [](png_structp p, png_const_charp) { png_longjmp(p, 1); },
        [](png_structp, png_const_charp) {});
    if (!png)
        return {};
    png_infop info = png_create_info_struct(png);
    std::vector<uint8_t> profile;
    if (info && !setjmp(png_jmpbuf(png))) {
        png_set_read_fn(png, &src, [](png_structp p, png_bytep out, png_size_t n) {
            Source *s = static_cast<Source *>(png_get_io_ptr(p));
            if (n > s->size - s->at)
                png_error(p, "truncated");
            std::memcpy(out, s->data + s->at, n);
            s->at += n;
        });
        png_read_info(png, info);
        profile = iccChunkOf(png, info);
    }
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return profile;
}

} // namespace fchost::image
