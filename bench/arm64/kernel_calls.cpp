// kernel_calls - calls one of the host library's row kernels N times on a
// fixed row, for counting the instructions a kernel set executes (see
// arm64-insns.sh).  Usage: kernel_calls KERNEL PATH N, KERNEL one of
// chunky3, chunky4, diffuse4, diffuse6, ordered4, ordered6, cmyk; PATH
// portable or vector.
#include "fchost.h"
#include "halftone_paths.h"
#include "rasterline_kernels.h"
#include "separate_kernels.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Runs one kernel over a synthetic row of this many pixels, with all buffers made before the loop.
// Each of the three runners takes the path and the call count from main, folds one output byte or
// word per call into a sum and returns its lowest bit, which keeps the results in use. Setup
// happens once whatever N is, so the difference between two instruction counts with different N
// belongs to the calls alone.
constexpr uint32_t kPixels = 1280;

// Varied but fixed ink: ramps in every plane, offset from plane to plane.
uint8_t inkAt(uint32_t x, int plane)
{
    // The x / 97 term shifts the ramp, which would otherwise repeat every 256 pixels. For x = 100
    // in plane 1: 700 + 61 + 13 = 774, and 774 % 256 = 6.
    return uint8_t((x * 7 + unsigned(plane) * 61 + (x / 97) * 13) % 256);
}

int halftone(int planes, fchost::Halftone method, bool vector, int calls)
{
    // The path is forced before the halftoner is built and used.
    fchost::detail::forceHalftonePath(vector ? fchost::detail::HalftonePath::Neon
                                             : fchost::detail::HalftonePath::Portable);
    fchost::JobSettings job;
    job.planes = planes;
    job.width = kPixels;
    job.halftone = method;
    fchost::PageHalftoner halftoner(job);
    std::vector<std::vector<uint8_t>> ink(static_cast<std::size_t>(planes),
                                          std::vector<uint8_t>(kPixels));
    std::vector<const uint8_t *> rows;
    for (int p = 0; p < planes; ++p) {
        for (uint32_t x = 0; x < kPixels; ++x)
            ink[std::size_t(p)][x] = inkAt(x, p);
        // The pointers stay valid because no ink row is resized after this.
        rows.push_back(ink[std::size_t(p)].data());
    }
    std::vector<uint8_t> strip(halftoner.stripBytes());
    unsigned sum = 0;
    for (int i = 0; i < calls; ++i) {
        halftoner.halftoneRow(rows.data(), kPixels, strip.data());
        // The index walks through the strip and wraps at its end, so the check costs one byte read
        // per call.
        sum += strip[std::size_t(i) % strip.size()];
    }
    return int(sum & 1);
}

int chunky(int channels, bool vector, int calls)
{
    // Half a byte per pixel: 640 bytes for 1280 pixels, for three channels as for four.
    std::vector<uint8_t> src(kPixels / 2);
    for (uint32_t i = 0; i < src.size(); ++i)
        src[i] = inkAt(i, 0) ^ uint8_t(i * 29);
    // One bit per pixel and plane, so 160 bytes a plane and a strip of 480 or 640 bytes.
    const uint32_t planeBytes = kPixels / 8;
    std::vector<uint8_t> strip(std::size_t(channels) * planeBytes);
    fchost::detail::ChunkyRun run{src.data(), uint32_t(src.size()), kPixels,
                                  channels,   strip.data(),         planeBytes};
    unsigned sum = 0;
    for (int i = 0; i < calls; ++i) {
        // The vector split's return value is passed on to the portable split, which gets 0 when no
        // vector split ran. A vector count therefore includes the portable call too.
        fchost::detail::splitChunkyPortable(run, vector ? fchost::detail::splitChunkyNeon(run) : 0);
        sum += strip[std::size_t(i) % strip.size()];
    }
    return int(sum & 1);
}

int cmyk(bool vector, int calls)
{
    std::vector<uint8_t> px(std::size_t(kPixels) * 4);
    for (uint32_t i = 0; i < px.size(); ++i)
        px[i] = inkAt(i, 1);
    std::vector<std::vector<uint8_t>> rows(4, std::vector<uint8_t>(kPixels));
    uint8_t *const ink[4] = {rows[0].data(), rows[1].data(), rows[2].data(), rows[3].data()};
    // One 16-bit entry for each group of kCmykGroup pixels.
    std::vector<uint16_t> over(kPixels / fchost::detail::kCmykGroup);
    const fchost::detail::CmykRun run{px.data(), kPixels, 600, ink};
    unsigned sum = 0;
    for (int i = 0; i < calls; ++i) {
        // Here the two paths are alternatives, unlike in chunky, where the portable split follows
        // the vector one.
        if (vector)
            fchost::detail::splitCmykNeon(run, over.data());
        else
            fchost::detail::splitCmykPortable(run, over.data());
        sum += over[std::size_t(i) % over.size()];
    }
    return int(sum & 1);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fputs("usage: kernel_calls KERNEL portable|vector N\n", stderr);
        return 2;
    }
    const std::string kernel = argv[1];
    // Any word other than "vector" selects the portable path.
    const bool vector = std::strcmp(argv[2], "vector") == 0;
    // Text that is not a number gives 0, which runs the setup and no calls.
    const int calls = std::atoi(argv[3]);
    using fchost::Halftone;
    if (kernel == "chunky3")
        return chunky(3, vector, calls);
    if (kernel == "chunky4")
        return chunky(4, vector, calls);
    if (kernel == "diffuse4")
        return halftone(4, Halftone::ErrorDiffusion, vector, calls);
    if (kernel == "diffuse6")
        return halftone(6, Halftone::ErrorDiffusion, vector, calls);
    if (kernel == "ordered4")
        return halftone(4, Halftone::Ordered, vector, calls);
    if (kernel == "ordered6")
        return halftone(6, Halftone::Ordered, vector, calls);
    if (kernel == "cmyk")
        return cmyk(vector, calls);
    // Status 2 marks a usage error; a finished run returns 0 or 1, the low bit of its sum.
    std::fprintf(stderr, "kernel_calls: no kernel %s\n", argv[1]);
    return 2;
}
