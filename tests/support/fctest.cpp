// Test support shared by the suites.
#include "fctest.h"

namespace fctest {

fchost::Sink recordInto(std::vector<uint8_t> &out)
{
    // The sink keeps a reference, so out must outlive it. The bytes are copied, and returning true
    // reports the command as accepted.
    return [&out](const uint8_t *bytes, size_t count) {
        out.insert(out.end(), bytes, bytes + count);
        return true;
    };
}

fchost::Sink failingSink()
{
    return [](const uint8_t *, size_t) { return false; };
}

fchost::JobSettings jobOf(int planes, int quality, uint32_t width, int passClass)
{
    fchost::JobSettings job;
    job.planes = planes;
    job.quality = quality;
    job.width = width;
    job.passClass = passClass;
    return job;
}

fchost::PlaneSet patternPage(const fchost::JobSettings &job, uint32_t rows, uint32_t seed)
{
    // Counts the padded width, so the pattern also reaches the columns beyond job.width.
    const uint32_t bits = fchost::paddedWidth(job.width) * uint32_t(fchost::dataDepth(job.quality));
    fchost::PlaneSet page(job.planes, rows, bits);
    // A multiplicative hash of the byte index, repeatable for a given seed. With seed 1, byte 0 is
    // 0 and byte 1 is 2654435762 >> 7, cut to 0xF3.
    for (size_t i = 0; i < page.bits.size(); ++i)
        page.bits[i] = uint8_t((i * 2654435761u + seed) >> 7);
    return page;
}

fchost::Image rampImage(uint32_t width, uint32_t height, int channels)
{
    fchost::Image img;
    img.width = width;
    img.height = height;
    img.channels = channels;
    img.pixels.resize(size_t(width) * height * size_t(channels));
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) {
                // Channel 0 rises to the right, channel 1 downwards, and channel 2 runs
                // diagonally, wrapping after 255. Integer division stops short of full scale: at
                // width 300 the last column gives 299 * 255 / 300 = 254.
                const uint32_t v = c == 0   ? x * 255 / width
                                   : c == 1 ? y * 255 / height
                                            : (x + 2 * y) % 256;
                img.row(y)[size_t(x) * channels + c] = uint8_t(v);
            }
    return img;
}

} // namespace fctest
