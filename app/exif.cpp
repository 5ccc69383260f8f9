// exif.cpp - the EXIF orientation of a JPEG photo, and the picture set upright.
#include "exif.h"

#include <cstring>
#include <utility>

namespace fcapp {

namespace {

constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kShortType = 3;

struct Tiff {
    const uint8_t *data;
    size_t size;
    bool bigEndian;

    // Subtracting from size rather than adding at and n keeps a huge offset read from the file
    // from wrapping round and passing the test. u16 and u32 check nothing themselves, so their
    // callers test the range first.
    bool has(size_t at, size_t n) const { return at <= size && n <= size - at; }
    uint16_t u16(size_t at) const
    {
        return bigEndian ? uint16_t(data[at] << 8 | data[at + 1])
                         : uint16_t(data[at + 1] << 8 | data[at]);
    }
    uint32_t u32(size_t at) const
    {
        return bigEndian ? uint32_t(u16(at)) << 16 | u16(at + 2)
                         : uint32_t(u16(at + 2)) << 16 | u16(at);
    }
};

// The Orientation entry of IFD0 of a TIFF structure (an Exif segment's body).
int tiffOrientation(const uint8_t *data, size_t size)
{
    if (size < 8 || !(data[0] == data[1] && (data[0] == 'M' || data[0] == 'I')))
        return 1;
    const Tiff t{data, size, data[0] == 'M'};
    if (t.u16(2) != 42)
        return 1;
    // Offsets count from the TIFF header, not from the start of the JPEG; the value comes from the
    // file and may point anywhere.
    const size_t ifd = t.u32(4);
    if (!t.has(ifd, 2))
        return 1;
    const unsigned entries = t.u16(ifd);
    for (unsigned i = 0; i < entries; ++i) {
        // Entries of 12 bytes follow the two-byte count: with the IFD at 8, entry 1 starts at 8 +
        // 2 + 12 = 22.
        const size_t at = ifd + 2 + size_t(i) * 12;
        if (!t.has(at, 12))
            return 1;
        if (t.u16(at) == kOrientationTag && t.u16(at + 2) == kShortType && t.u32(at + 4) >= 1) {
            // A SHORT sits in the first two bytes of the four-byte value field in either byte
            // order, so reading it with u32 would give a wrong number for big-endian data.
            const int value = t.u16(at + 8);
            return value >= 1 && value <= 8 ? value : 1;
        }
    }
    return 1;
}

} // namespace

int jpegOrientation(const uint8_t *data, size_t size)
{
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return 1;
    size_t at = 2;
    while (at + 4 <= size && data[at] == 0xFF) {
        const uint8_t marker = data[at + 1];
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01 ||
            marker == 0xFF) {
            at += marker == 0xFF ? 1 : 2; // no length; fill bytes one at a time
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) // image data, or the end
            return 1;
        const size_t length = size_t(data[at + 2]) << 8 | data[at + 3];
        // The length counts its own two bytes but not the marker's. The loop condition keeps size
        // - at - 2 from wrapping.
        if (length < 2 || length > size - at - 2)
            return 1;
        const uint8_t *body = data + at + 4;
        const size_t bodySize = length - 2;
        // APP1 also carries other data, such as XMP, so a segment without the Exif signature is
        // skipped like any other.
        if (marker == 0xE1 && bodySize >= 6 && !std::memcmp(body, "Exif\0\0", 6))
            return tiffOrientation(body + 6, bodySize - 6);
        at += 2 + length;
    }
    return 1;
}

fchost::Image upright(fchost::Image img, int orientation)
{
    if (orientation < 2 || orientation > 8 || img.width == 0 || img.height == 0)
        return img;
    const uint32_t w = img.width, h = img.height;
    const bool swapped = orientation >= 5;
    fchost::Image out;
    out.width = swapped ? h : w;
    out.height = swapped ? w : h;
    out.channels = img.channels;
    out.iccProfile = std::move(img.iccProfile);
    const size_t c = size_t(img.channels);
    out.pixels.resize(size_t(out.width) * out.height * c);
    for (uint32_t dy = 0; dy < out.height; ++dy) {
        uint8_t *dst = out.row(dy);
        for (uint32_t dx = 0; dx < out.width; ++dx, dst += c) {
            // Each output pixel looks up its source, so every one is written exactly once. For
            // orientation 6 a 4 x 3 picture becomes 3 x 4: output (0, 0) comes from source (0, 2),
            // the bottom left corner, and output (2, 0) from source (0, 0), a quarter turn
            // clockwise.
            uint32_t sx = dx, sy = dy;
            switch (orientation) {
            case 2: sx = w - 1 - dx; break;
            case 3: sx = w - 1 - dx, sy = h - 1 - dy; break;
            case 4: sy = h - 1 - dy; break;
            case 5: sx = dy, sy = dx; break;
            case 6: sx = dy, sy = h - 1 - dx; break;
            case 7: sx = w - 1 - dy, sy = h - 1 - dx; break;
            case 8: sx = w - 1 - dy, sy = dx; break;
            }
            std::memcpy(dst, img.row(sy) + size_t(sx) * c, c);
        }
    }
    return out;
}

} // namespace fcapp
