// Colour separation: pixels to ink amounts, 0 none .. 255 full.
#include "fchost.h"

#include <algorithm>

namespace fchost {
namespace {

// Six planes: the second group holds the light inks.  Light ink alone
// carries the lower half of a colour's range (at about half the density of
// the dark ink); above it dark ink takes over while light ink fades out.
inline void splitLight(uint8_t *const *ink, int colour, uint32_t x, int v)
{
    const int dark = v <= 128 ? 0 : v == 255 ? 255 : 2 * (v - 128);
    const int light = v <= 128 ? std::min(255, 2 * v) : 255 - dark;
    ink[colour][x] = uint8_t(dark);
    ink[colour + 3][x] = uint8_t(light);
}

// Fill the planes from cyan, magenta, yellow and, when there is one, black
// amounts of one pixel.  With a black plane the grey component goes to black.
inline void putInks(int planeCount, uint8_t *const *ink, uint32_t x, int c, int m, int y, int k)
{
    switch (planeCount) {
    case 1: ink[0][x] = uint8_t(std::max(k, (c * 30 + m * 59 + y * 11 + 50) / 100)); break;
    case 4: {
        const int grey = std::min({c, m, y});
        const int black = std::max(k, grey);
        ink[0][x] = uint8_t(std::max(0, c - grey));
        ink[1][x] = uint8_t(std::max(0, m - grey));
        ink[2][x] = uint8_t(std::max(0, y - grey));
        ink[3][x] = uint8_t(black);
        break;
    }
    case 6:
        splitLight(ink, 0, x, std::max(c, k));
        splitLight(ink, 1, x, std::max(m, k));
        splitLight(ink, 2, x, std::max(y, k));
        break;
    default: // three colours print black as all three
        ink[0][x] = uint8_t(std::max(c, k));
        ink[1][x] = uint8_t(std::max(m, k));
        ink[2][x] = uint8_t(std::max(y, k));
        break;
    }
}

} // namespace

void separateRow(const uint8_t *pixels, int channels, uint32_t count, int planeCount,
                 uint8_t *const *ink)
{
    for (uint32_t x = 0; x < count; ++x) {
        if (channels == 1) {
            const int v = 255 - pixels[x];
            putInks(planeCount, ink, x, v, v, v, planeCount == 1 ? v : 0);
        } else {
            const uint8_t *px = pixels + size_t{x} * 3;
            putInks(planeCount, ink, x, 255 - px[0], 255 - px[1], 255 - px[2], 0);
        }
    }
}

void separateInkRow(const uint8_t *inks, int channels, uint32_t count, int planeCount,
                    uint8_t *const *ink)
{
    for (uint32_t x = 0; x < count; ++x) {
        const uint8_t *px = inks + size_t{x} * channels;
        if (channels == 1)
            putInks(planeCount, ink, x, 0, 0, 0, px[0]);
        else
            putInks(planeCount, ink, x, px[0], px[1], px[2], channels >= 4 ? px[3] : 0);
    }
}

} // namespace fchost
