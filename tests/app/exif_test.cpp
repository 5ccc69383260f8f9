// EXIF orientation of JPEG photos, and the picture set upright.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exif.h"

namespace {

// A JPEG's first bytes: SOI, an APP0, then an Exif APP1 whose IFD0 holds
// the Orientation tag (after another tag), then the start of the image data.
std::vector<uint8_t> jpegWithOrientation(int orientation, bool bigEndian)
{
    // Appends the low 16 bits of x in the byte order of the TIFF part. The cast to uint8_t drops
    // the higher bits, so neither byte needs a mask.
    auto u16 = [bigEndian](std::vector<uint8_t> &v, unsigned x) {
        v.push_back(uint8_t(bigEndian ? x >> 8 : x));
        v.push_back(uint8_t(bigEndian ? x : x >> 8));
    };
    // The two halves go through u16, so one flag settles both their order and the order within
    // them: 8 becomes 00 00 00 08 or 08 00 00 00.
    auto u32 = [&u16, bigEndian](std::vector<uint8_t> &v, uint32_t x) {
        u16(v, bigEndian ? x >> 16 : x & 0xFFFF);
        u16(v, bigEndian ? x & 0xFFFF : x >> 16);
    };
    std::vector<uint8_t> tiff = {uint8_t(bigEndian ? 'M' : 'I'), uint8_t(bigEndian ? 'M' : 'I')};
    u16(tiff, 42);
    // The offset of IFD0 counts from the start of the TIFF header, so 8 puts it right behind these
    // eight bytes.
    u32(tiff, 8);
    u16(tiff, 2);
    for (unsigned tag : {0x010Fu, 0x0112u}) { // Make, then Orientation
        u16(tiff, tag);
        u16(tiff, 3);
        u32(tiff, 1);
        // A SHORT fills only the first two bytes of the four-byte value field in either byte
        // order. The zero after it pads the entry to its 12 bytes.
        u16(tiff, tag == 0x0112u ? unsigned(orientation) : 7u);
        u16(tiff, 0);
    }
    u32(tiff, 0);
    std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 'J', 'F'};
    // The length is given because a plain C string would end at the first NUL and lose both
    // padding bytes.
    const std::string exif("Exif\0\0", 6);
    // The segment length counts its own two bytes: 2 + 6 + 38 = 46. JPEG stores it high byte first
    // even when the TIFF part is little-endian.
    const size_t length = 2 + exif.size() + tiff.size();
    jpeg.insert(jpeg.end(), {0xFF, 0xE1, uint8_t(length >> 8), uint8_t(length)});
    jpeg.insert(jpeg.end(), exif.begin(), exif.end());
    jpeg.insert(jpeg.end(), tiff.begin(), tiff.end());
    jpeg.insert(jpeg.end(), {0xFF, 0xDA, 0x00, 0x02});
    return jpeg;
}

TEST(AppExif, OrientationReadInEitherByteOrder)
{
    for (int o = 1; o <= 8; ++o)
        for (bool big : {false, true})
            EXPECT_EQ(fcapp::jpegOrientation(jpegWithOrientation(o, big).data(),
                                             jpegWithOrientation(o, big).size()),
                      o)
                << o << (big ? " big" : " little");
}

TEST(AppExif, NoOrCutOrBadExifIsUpright)
{
    const std::vector<uint8_t> plain = {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02};
    EXPECT_EQ(fcapp::jpegOrientation(plain.data(), plain.size()), 1);
    const std::vector<uint8_t> whole = jpegWithOrientation(6, true);
    // The last cut is one byte short of the end of the APP1. The four bytes left out of the range
    // are the start of the image data, without which the Exif part would still be complete.
    for (size_t cut = 0; cut < whole.size() - 4; ++cut)
        EXPECT_EQ(fcapp::jpegOrientation(whole.data(), cut), 1) << cut;
    EXPECT_EQ(fcapp::jpegOrientation(jpegWithOrientation(9, false).data(),
                                     jpegWithOrientation(9, false).size()),
              1);
    std::vector<uint8_t> longSegment = whole;
    longSegment[9] = 0xFF; // the APP0 claims more bytes than there are
    longSegment[10] = 0xFF;
    EXPECT_EQ(fcapp::jpegOrientation(longSegment.data(), longSegment.size()), 1);
}

// A 3 x 2 gray picture, pixels 1 2 3 / 4 5 6, in each orientation as shown.
TEST(AppExif, UprightTurnsAndMirrors)
{
    fchost::Image img;
    img.width = 3;
    img.height = 2;
    img.channels = 1;
    img.pixels = {1, 2, 3, 4, 5, 6};
    // Orientations 5 to 8 swap the sides. For 6 the left column 1 4, read from the bottom, becomes
    // the top row 4 1.
    const struct {
        int orientation;
        uint32_t width;
        std::vector<uint8_t> pixels;
    } cases[] = {
        {1, 3, {1, 2, 3, 4, 5, 6}}, {2, 3, {3, 2, 1, 6, 5, 4}}, {3, 3, {6, 5, 4, 3, 2, 1}},
        {4, 3, {4, 5, 6, 1, 2, 3}}, {5, 2, {1, 4, 2, 5, 3, 6}}, {6, 2, {4, 1, 5, 2, 6, 3}},
        {7, 2, {6, 3, 5, 2, 4, 1}}, {8, 2, {3, 6, 2, 5, 1, 4}},
    };
    for (const auto &c : cases) {
        const fchost::Image out = fcapp::upright(img, c.orientation);
        EXPECT_EQ(out.width, c.width) << c.orientation;
        // The six pixels fix the height: a width of 3 gives 2, a width of 2 gives 3.
        EXPECT_EQ(out.height, 6 / c.width) << c.orientation;
        EXPECT_EQ(out.pixels, c.pixels) << c.orientation;
    }
}

} // namespace
