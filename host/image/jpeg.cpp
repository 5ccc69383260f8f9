// JPEG files through libjpeg: the size is checked from the header before any
// pixel memory is obtained, the decoder's own memory is capped, and a file
// that ends early or whose data stops short is an error, not a grey band.
//
// The embedded ICC profile (APP2 markers) is kept with the image.
//
// libjpeg reports errors by calling error_exit, which must not return; it
// jumps back into the two functions below that hold nothing but plain data,
// so no C++ object is skipped over.
#include "fchost_image.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
// jerror.h after jpeglib.h: the warning codes that mean missing data.
#include <jerror.h>

namespace fchost {
namespace {

// Most memory the decoder may take for its own buffers (a progressive file
// keeps every coefficient of the image).
constexpr long kMaxDecoderMemory = 512L << 20;

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void errorExit(j_common_ptr cinfo)
{
    auto *err = reinterpret_cast<ErrorManager *>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Warnings are dropped, except the two that mean the picture is incomplete.
void emitMessage(j_common_ptr cinfo, int level)
{
    const int code = cinfo->err->msg_code;
    if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER))
        errorExit(cinfo);
}

struct Decoder {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    JOCTET *icc; // the embedded profile, from malloc
    unsigned iccLength;
};

// Read the header and choose the output colour space.  False with
// err.message set on failure.
bool readHeader(Decoder &d, const uint8_t *data, size_t size)
{
    if (setjmp(d.err.jump))
        return false;
    jpeg_mem_src(&d.cinfo, data, static_cast<unsigned long>(size));
    jpeg_save_markers(&d.cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&d.cinfo, TRUE);
    if (!jpeg_read_icc_profile(&d.cinfo, &d.icc, &d.iccLength))
        d.icc = nullptr;
    d.cinfo.mem->max_memory_to_use = kMaxDecoderMemory;
    switch (d.cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE: d.cinfo.out_color_space = JCS_GRAYSCALE; break;
    case JCS_CMYK:
    case JCS_YCCK: d.cinfo.out_color_space = JCS_CMYK; break;
    default: d.cinfo.out_color_space = JCS_RGB; break;
    }
    jpeg_calc_output_dimensions(&d.cinfo);
    return true;
}

// Decode every row into out (rowBytes apart); CMYK rows go through cmyk
// (width x 4 bytes) and are converted to RGB.  False with err.message set.
bool readRows(Decoder &d, uint8_t *out, size_t rowBytes, uint8_t *cmyk)
{
    if (setjmp(d.err.jump))
        return false;
    jpeg_start_decompress(&d.cinfo);
    const bool inverted = d.cinfo.saw_Adobe_marker;
    while (d.cinfo.output_scanline < d.cinfo.output_height) {
        uint8_t *row = out + size_t(d.cinfo.output_scanline) * rowBytes;
        JSAMPROW target = cmyk ? cmyk : row;
        if (jpeg_read_scanlines(&d.cinfo, &target, 1) != 1) {
            std::snprintf(d.err.message, sizeof d.err.message, "no data for row %u",
                          d.cinfo.output_scanline);
            return false;
        }
        if (!cmyk)
            continue;
        // Adobe files store CMYK inverted (255 no ink); others as ink.
        for (JDIMENSION x = 0; x < d.cinfo.output_width; ++x) {
            const uint8_t *p = cmyk + 4 * x;
            const unsigned k = inverted ? p[3] : 255u - p[3];
            for (int c = 0; c < 3; ++c) {
                const unsigned v = inverted ? p[c] : 255u - p[c];
                row[3 * x + c] = uint8_t(v * k / 255u);
            }
        }
    }
    jpeg_finish_decompress(&d.cinfo);
    return true;
}

} // namespace

bool isJpeg(const uint8_t *data, size_t size)
{
    return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

Image readJpegData(const uint8_t *data, size_t size, const std::string &name)
{
    if (!isJpeg(data, size))
        throw Error(name + ": not a JPEG file");
    Decoder d;
    std::memset(&d, 0, sizeof d);
    d.cinfo.err = jpeg_std_error(&d.err.pub);
    d.err.pub.error_exit = errorExit;
    d.err.pub.emit_message = emitMessage;
    jpeg_create_decompress(&d.cinfo);
    struct Destroy {
        jpeg_decompress_struct *c;
        ~Destroy() { jpeg_destroy_decompress(c); }
    } destroy{&d.cinfo};

    const bool headerOk = readHeader(d, data, size);
    std::vector<uint8_t> icc;
    if (d.icc) {
        icc.assign(d.icc, d.icc + d.iccLength);
        free(d.icc);
    }
    if (!headerOk)
        throw Error(name + ": bad JPEG: " + d.err.message);
    const uint64_t width = d.cinfo.output_width;
    const uint64_t height = d.cinfo.output_height;
    if (width == 0 || height == 0)
        throw Error(name + ": empty image");
    if (width > kMaxImageWidth || height > kMaxImageHeight || width * height > kMaxImagePixels)
        throw Error(name + ": image too large (" + std::to_string(width) + " x " +
                    std::to_string(height) + " pixels; at most " + std::to_string(kMaxImageWidth) +
                    " x " + std::to_string(kMaxImageHeight) + " and " +
                    std::to_string(kMaxImagePixels) + " pixels)");

    Image img;
    img.width = uint32_t(width);
    img.height = uint32_t(height);
    img.channels = d.cinfo.out_color_space == JCS_GRAYSCALE ? 1 : 3;
    img.iccProfile = std::move(icc);
    img.pixels.resize(size_t(width) * height * size_t(img.channels));
    std::vector<uint8_t> cmyk;
    if (d.cinfo.out_color_space == JCS_CMYK)
        cmyk.resize(size_t(width) * 4);
    if (!readRows(d, img.pixels.data(), size_t(width) * size_t(img.channels),
                  cmyk.empty() ? nullptr : cmyk.data()))
        throw Error(name + ": bad JPEG: " + d.err.message);
    return img;
}

Image readJpeg(const std::string &path)
{
    const std::vector<uint8_t> bytes = readFileBytes(path);
    return readJpegData(bytes.data(), bytes.size(), path);
}

} // namespace fchost
