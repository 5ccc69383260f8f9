// The raster room: 1-bit lines into planes and the line kernels.
#include "fchost.h"
#include "rasterline_kernels.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// 1-bit lines: chunky pixels split into planes, banded ones copied, and a
// window starting anywhere in the line, all agree with a bit-by-bit reading.
TEST(LineConverter, OneBitLayoutsAgreeWithEachOtherAndThePixels)
{
    // A fixed seed gives the same dots on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int channels : {1, 3, 4})
        for (uint32_t width : {1u, 7u, 8u, 9u, 31u, 64u, 77u, 300u})
            for (uint32_t first : {0u, 1u, 2u, 6u, 75u}) {
                // A window has to start inside the line; first = 75 therefore runs only with
                // widths 77 and 300.
                if (first >= width)
                    continue;
                SCOPED_TRACE(testing::Message()
                             << channels << " channels, width " << width << ", first " << first);
                const fchost::RasterColours colours = channels == 1   ? fchost::RasterColours::Black
                                                      : channels == 3 ? fchost::RasterColours::Cmy
                                                                      : fchost::RasterColours::Cmyk;
                // The dots: dot[c][x].
                std::vector<std::vector<bool>> dot(size_t(channels),
                                                   std::vector<bool>(size_t{width}));
                for (auto &row : dot)
                    for (uint32_t x = 0; x < width; ++x)
                        row[x] = rng() & 1;
                // Three colours still take four bits a pixel, with the highest bit of each group
                // unused.
                const uint32_t bpp = channels == 1 ? 1 : 4;
                std::vector<uint8_t> chunky((width * bpp + 7) / 8, 0);
                // Each colour's band starts on a byte boundary, and the bands follow one another
                // in the same buffer.
                const uint32_t band = (width + 7) / 8;
                std::vector<uint8_t> banded(size_t(channels) * band, 0);
                for (int c = 0; c < channels; ++c)
                    for (uint32_t x = 0; x < width; ++x)
                        if (dot[size_t(c)][x]) {
                            // Colours sit at the low end of the pixel's group. For pixel 2, colour
                            // 0 of three, the bit is 2 * 4 + 4 - 3 + 0 = 9, which is mask 0x40 in
                            // byte 1.
                            const uint32_t bit = x * bpp + bpp - uint32_t(channels) + uint32_t(c);
                            chunky[bit / 8] |= uint8_t(0x80 >> (bit % 8));
                            banded[c * band + x / 8] |= uint8_t(0x80 >> (x % 8));
                        }
                // Junk in the padding bits must not show.
                if (width % 8 && channels == 1)
                    chunky.back() |= uint8_t(0xFF >> (width % 8));

                fchost::JobSettings job;
                job.planes = channels;
                job.width = 48; // narrower than some lines: those are cut
                fchost::RasterFormat chunkyFormat{colours, channels, 1,
                                                  false,   width,    uint32_t(chunky.size())};
                fchost::RasterFormat bandedFormat{colours, channels, 1,
                                                  true,    width,    uint32_t(banded.size())};
                fchost::LineConverter fromChunky(chunkyFormat, job, first);
                fchost::LineConverter fromBands(bandedFormat, job, first);
                // The two calls form one range only because convert hands back the same buffer
                // each time. The copy keeps the result apart from the converter.
                const std::vector<uint8_t> a(fromChunky.convert(chunky.data()),
                                             fromChunky.convert(chunky.data()) +
                                                 fromChunky.stripBytes());
                const uint8_t *b = fromBands.convert(banded.data());
                ASSERT_EQ(std::vector<uint8_t>(b, b + fromBands.stripBytes()), a);
                // The strip holds one plane after another, each of this many bytes, so colour c
                // starts at c * planeBytes.
                const uint32_t planeBytes = fromChunky.stripBits() / 8;
                for (int c = 0; c < channels; ++c)
                    for (uint32_t i = 0; i < fromChunky.stripBits(); ++i) {
                        // Bits past the end of the line or past the job's 48 pixels must be clear.
                        // With width 77 and first 75, only bits 0 and 1 can be set.
                        const bool want = first + i < width && i < 48 && dot[size_t(c)][first + i];
                        // Pixels run from the highest bit down: bit 10 is in byte 1, shifted right
                        // by 5.
                        const bool got = (a[c * planeBytes + i / 8] >> (7 - i % 8)) & 1;
                        ASSERT_EQ(got, want) << "colour " << c << " bit " << i;
                    }
            }
}

// The vector kernels for 1-bit chunky lines give the portable kernel's bits,
// each on the pixels it takes and with the portable kernel for the rest.
TEST(LineConverter, ChunkyKernelsAgree)
{
    using fchost::detail::ChunkyRun;
    // A kernel returns how many pixels it has done from the start of the run. One that returns 0
    // leaves the whole line to the portable kernel, and the comparison still holds.
    const std::pair<const char *, uint32_t (*)(const ChunkyRun &)> kernels[] = {
        {"SSE2", fchost::detail::splitChunkySse2},
        {"AVX2", fchost::detail::splitChunkyAvx2},
        {"NEON", fchost::detail::splitChunkyNeon}};
    std::mt19937 rng(11);
    for (auto [name, kernel] : kernels) {
        // Calling AVX2 code on a processor without it would end the process with an illegal
        // instruction.
        if (kernel == fchost::detail::splitChunkyAvx2 && !fcsimd::runs(fcsimd::Isa::Avx2))
            continue;
        for (int channels : {3, 4})
            for (uint32_t count : {31u, 32u, 33u, 63u, 64u, 65u, 100u, 257u, 2550u}) {
                SCOPED_TRACE(testing::Message()
                             << name << ", " << channels << " channels, " << count << " pixels");
                // Two pixels share a byte, so an odd count leaves half of the last byte as junk:
                // 33 pixels take 17 bytes. With three channels the unused fourth bit is random
                // too, and must be ignored.
                std::vector<uint8_t> src((count + 1) / 2);
                for (auto &b : src)
                    b = uint8_t(rng());
                // Two spare bytes per plane, so 33 pixels get 5 + 2 = 7. They are compared as
                // well, which exposes a vector store that runs past the pixels.
                const uint32_t planeBytes = (count + 7) / 8 + 2;
                // Both buffers start with the same pattern rather than zeros, so a bit that one
                // kernel clears and the other leaves alone shows up as a difference.
                std::vector<uint8_t> vector(size_t(channels) * planeBytes, 0xAA), portable = vector;
                ChunkyRun run{src.data(), uint32_t(src.size()), count,
                              channels,   vector.data(),        planeBytes};
                // The kernel runs first, as the argument, and its count tells the portable kernel
                // where to go on.
                fchost::detail::splitChunkyPortable(run, kernel(run));
                // The same run, aimed at the second buffer, is then split from pixel 0 by the
                // portable kernel alone.
                run.strip = portable.data();
                fchost::detail::splitChunkyPortable(run, 0);
                EXPECT_EQ(vector, portable);
            }
    }
}

} // namespace
