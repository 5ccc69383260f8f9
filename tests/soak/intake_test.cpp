// The host library's JPEG reader: colour spaces it takes, and the broken
// and oversized files it must refuse before decoding pixels.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>

#include "fchost.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Encode width x height pixels of `components` channels in `space`, every
// pixel the given sample values.
Bytes encode(uint32_t width, uint32_t height, J_COLOR_SPACE space, const Bytes &pixel,
             bool progressive = false, const Bytes &icc = {})
{
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    // The standard handler ends the process on an encoding error, so a bad parameter here stops
    // the whole test program. It is set before jpeg_create_compress, which may already report
    // through it.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char *out = nullptr;
    unsigned long size = 0;
    // With a null buffer and size 0 the library allocates and grows the output itself. out and
    // size are final only after jpeg_finish_compress, and the buffer is released with free once it
    // has been copied.
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = width;
    c.image_height = height;
    // The sample count of pixel must agree with space: one for gray, three for RGB, four for CMYK.
    c.input_components = int(pixel.size());
    c.in_color_space = space;
    // Reads in_color_space to choose the stored colour space, and resets the other parameters, so
    // it comes after the input fields and before quality and progression.
    jpeg_set_defaults(&c);
    // High quality keeps the coding loss of a flat colour within the tolerance of expectNear.
    jpeg_set_quality(&c, 98, TRUE);
    if (progressive)
        jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    if (!icc.empty())
        jpeg_write_icc_profile(&c, icc.data(), unsigned(icc.size()));
    Bytes row(size_t(width) * pixel.size());
    for (size_t i = 0; i < row.size(); ++i)
        row[i] = pixel[i % pixel.size()];
    while (c.next_scanline < c.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes bytes(out, out + size);
    free(out);
    return bytes;
}

// Reads as many bytes from got as want has entries, so callers check the channel count first.
void expectNear(const uint8_t *got, std::initializer_list<int> want)
{
    int i = 0;
    for (int w : want) {
        EXPECT_NEAR(got[i], w, 4) << "channel " << i;
        ++i;
    }
}

TEST(JpegReader, ReadsEachColourSpace)
{
    struct Case {
        const char *name;
        J_COLOR_SPACE space;
        Bytes pixel;
        bool progressive;
        // Channels expected from the reader, not those stored: the four-channel CMYK cases come
        // back as three.
        int channels;
        std::initializer_list<int> rgb;
    };
    // An Adobe CMYK file stores ink inverted: 0 is full cyan here.
    const Case cases[] = {
        {"rgb", JCS_RGB, {200, 40, 90}, false, 3, {200, 40, 90}},
        {"progressive", JCS_RGB, {10, 250, 128}, true, 3, {10, 250, 128}},
        {"gray", JCS_GRAYSCALE, {77}, false, 1, {77}},
        {"cmyk", JCS_CMYK, {0, 255, 255, 255}, false, 3, {0, 255, 255}},
        {"cmyk with black", JCS_CMYK, {255, 255, 255, 127}, false, 3, {127, 127, 127}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Neither side is a multiple of 8 (37 = 4 * 8 + 5, 21 = 2 * 8 + 5), so the right and
        // bottom blocks are only partly picture.
        const Bytes file = encode(37, 21, c.space, c.pixel, c.progressive);
        const fchost::Image img = fchost::readJpegData(file.data(), file.size(), c.name);
        ASSERT_EQ(img.width, 37u);
        ASSERT_EQ(img.height, 21u);
        ASSERT_EQ(img.channels, c.channels);
        // The last pixel of the last row, column 36 of row 20, lies in such a partial block and
        // also shows that row() steps correctly.
        expectNear(img.row(20) + 36 * c.channels, c.rgb);
    }
}

TEST(JpegReader, KeepsTheEmbeddedProfile)
{
    // Longer than one APP2 marker holds, so it comes in pieces.
    Bytes icc(70000);
    // The pattern repeats every 256 bytes, while a full marker carries 65519 profile bytes, which
    // is no multiple of 256. Pieces joined in the wrong order would therefore not compare equal.
    for (size_t i = 0; i < icc.size(); ++i)
        icc[i] = uint8_t(i * 31 + 7);
    const Bytes file = encode(8, 8, JCS_RGB, {9, 9, 9}, false, icc);
    EXPECT_EQ(fchost::readJpegData(file.data(), file.size(), "icc").iccProfile, icc);
    const Bytes plain = encode(8, 8, JCS_RGB, {9, 9, 9});
    EXPECT_TRUE(fchost::readJpegData(plain.data(), plain.size(), "plain").iccProfile.empty());
}

// Overwrite the width and height in the first SOF0 marker.
Bytes withSize(Bytes file, uint16_t width, uint16_t height)
{
    // Starts after the two-byte SOI marker, and the bound keeps file[i + 8] inside the file. After
    // FF C0 come a two-byte length and the precision, then height before width, high byte first:
    // 65000 is stored as FD E8. A progressive file has another marker and would not match.
    for (size_t i = 2; i + 9 < file.size(); ++i)
        if (file[i] == 0xFF && file[i + 1] == 0xC0) {
            file[i + 5] = uint8_t(height >> 8);
            file[i + 6] = uint8_t(height);
            file[i + 7] = uint8_t(width >> 8);
            file[i + 8] = uint8_t(width);
            return file;
        }
    ADD_FAILURE() << "no SOF0 marker";
    return file;
}

TEST(JpegReader, RefusesBrokenAndOversizedFiles)
{
    const Bytes good = encode(64, 64, JCS_RGB, {1, 2, 3});
    // Keeps FF D8 FF, so the file still begins like a JPEG and has to fail later than the "not a
    // JPEG" cases.
    Bytes noise(good.begin(), good.begin() + 3);
    for (int i = 0; i < 2000; ++i)
        noise.push_back(uint8_t(i * 7919 >> 3));
    const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0};
    struct Case {
        const char *name;
        Bytes file;
        // A fragment looked for anywhere in the exception text, so the wording around it may vary.
        const char *message;
    };
    const Case cases[] = {
        {"empty", {}, "not a JPEG"},
        {"a PNG", png, "not a JPEG"},
        {"truncated", Bytes(good.begin(), good.begin() + long(good.size() / 2)), "bad JPEG"},
        {"header only", Bytes(good.begin(), good.begin() + 200), "bad JPEG"},
        {"noise after the marker", noise, "bad JPEG"},
        {"too large", withSize(good, 65000, 65000), "too large"},
        {"no rows", withSize(good, 64, 0), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            fchost::readJpegData(c.file.data(), c.file.size(), "doc.jpg");
            // Reached only when nothing was thrown. The failure is not fatal, so the remaining
            // cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const fchost::Error &e) {
            // The name given to readJpegData must appear in the error, followed by a colon, to
            // tell which document was refused.
            EXPECT_NE(std::string(e.what()).find("doc.jpg: "), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

} // namespace
