// The host library on its own: netpbm details, ink ranges and the
// formatter driver's routing of output.
#include "fchost.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

fchost::Image readBytes(const std::string &bytes)
{
    return fchost::readImageData(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(),
                                 "mem");
}

TEST(Netpbm, HeaderAndSampleForms)
{
    struct Case {
        std::string bytes;
        int channels;
        std::vector<uint8_t> pixels;
    };
    const Case cases[] = {
        {"P1 3 1 101", 1, {0, 255, 0}},                   // digits need no spaces
        {"P1\n#c\n2 2\n1 0\n0 1\n", 1, {0, 255, 255, 0}}, // comment in the header
        {"P4 10 1\n\x80\x40", 1, {0, 255, 255, 255, 255, 255, 255, 255, 255, 0}},
        {"P2 2 1 # max next\n 4\n0 4", 1, {0, 255}},
        {std::string("P5 2 1 65535\n\x80\x00\xff\xff", 17), 1, {128, 255}}, // 16-bit, big-endian
        {"P3 1 1 1000 500 0 1000", 3, {128, 0, 255}},
        {"P6 1 1 255\n\x01\x02\x03", 3, {1, 2, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        const fchost::Image img = readBytes(c.bytes);
        EXPECT_EQ(img.channels, c.channels);
        EXPECT_EQ(img.pixels, c.pixels);
    }
}

TEST(Netpbm, RefusesBrokenFiles)
{
    for (const char *bad : {"P2 2 1 255\n1", "P5 2 2 255\n\x01\x02\x03", "P2 1 1 0\n0",
                            "P2 1 1 70000\n0", "P1 2 1 1 2", "P6 4294967296 1 255\n",
                            "P5 65536 1 255\n", "P5 1 1048577 255\n", "P7 1 1 255\n"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(readBytes(bad), fchost::Error);
    }
}

TEST(InkRange, TightOverAllPlanes)
{
    struct Case {
        std::vector<std::pair<int, int>> dots; // plane, byte
        int begin, end;
    };
    const Case cases[] = {
        {{}, 0, 0},
        {{{2, 5}}, 5, 6},
        {{{0, 1}, {1, 9}}, 1, 10},
        {{{1, 0}, {2, 11}}, 0, 12},
        {{{0, 7}, {0, 3}, {2, 4}}, 3, 8},
    };
    for (const Case &c : cases) {
        uint8_t strip[3 * 12] = {};
        for (auto [plane, byte] : c.dots)
            strip[plane * 12 + byte] = 0x10;
        const fchost::ByteRange r = fchost::inkRange(strip, 3, 12);
        EXPECT_EQ(r.begin, c.begin);
        EXPECT_EQ(r.end, c.end);
    }
}

std::vector<uint8_t> bytes(std::initializer_list<int> v)
{
    return std::vector<uint8_t>(v.begin(), v.end());
}

// The carrier and eject commands work before any document of the process.
TEST(Formatter, ShortCommandsWithoutDocument)
{
    std::vector<uint8_t> out;
    fchost::JobSettings job;
    job.width = 64;
    fchost::Formatter f(job, [&](const uint8_t *b, size_t n) {
        out.insert(out.end(), b, b + n);
        return true;
    });
    f.installCartridge();
    EXPECT_EQ(out, bytes({0x1b, 0x2a, 0x05, 0x00}));
    out.clear();
    f.sendCartridgeHome();
    EXPECT_EQ(out, bytes({0x1b, 0x2a, 0x05, 0x01}));
    out.clear();
    f.ejectPage();
    EXPECT_EQ(out, bytes({0x1b, 0x2a, 0x07, 0x65}));
}

// Two documents open at once, their pages interleaved: each stream is the
// one its job gives alone, and a failing sink is reported at the end.
TEST(Formatter, DocumentsKeepTheirOwnStreams)
{
    fchost::JobSettings a, b;
    a.width = 100;
    b.width = 48;
    b.planes = 1;
    b.quality = 4;
    fchost::Image img;
    img.width = 100;
    img.height = 90;
    img.channels = 3;
    img.pixels.resize(size_t(100) * 90 * 3);
    for (size_t i = 0; i < img.pixels.size(); ++i)
        img.pixels[i] = uint8_t(i * 7 % 251);
    const fchost::PlaneSet pageA = fchost::halftoneImage(img, a);
    const fchost::PlaneSet pageB = fchost::halftoneImage(img, b);
    const auto aloneA = fchost::formatPages(a, {pageA, pageA});
    const auto aloneB = fchost::formatPages(b, {pageB, pageB});

    std::vector<uint8_t> outA, outB;
    fchost::Formatter fa(a, [&](const uint8_t *p, size_t n) {
        outA.insert(outA.end(), p, p + n);
        return true;
    });
    fchost::Formatter fb(b, [&](const uint8_t *p, size_t n) {
        outB.insert(outB.end(), p, p + n);
        return true;
    });
    fa.startDoc();
    fb.startDoc();
    for (int i = 0; i < 2; ++i) {
        fa.outputPage(pageA);
        fb.outputPage(pageB);
    }
    fa.endDoc();
    fb.endDoc();
    EXPECT_EQ(outA, aloneA);
    EXPECT_EQ(outB, aloneB);

    fchost::Formatter failing(a, [](const uint8_t *, size_t) { return false; });
    failing.startDoc();
    failing.outputPage(pageA);
    EXPECT_FALSE(failing.ok());
    EXPECT_THROW(failing.endDoc(), fchost::Error);
}

} // namespace
