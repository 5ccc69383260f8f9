// The generated test images of the quality benchmark.
#include "quality.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace fcquality {
namespace {

// Paints the benchmark's six RGB test images by arithmetic alone, with no files read and no random
// source, so a run repeats the same pictures. Each image function starts from the white canvas of
// blank(), works out colours as doubles on a 0..255 scale and stores them through put(), where
// rounding and clamping happen. Later drawing covers earlier drawing, so the order of steps within
// a picture matters. The two patch images also record where each patch lies; the others leave
// their patch list empty. testImages() collects the whole set.
constexpr uint32_t kPatch = 128, kGutter = 24;

// Values may leave the range between steps, since scale() and mix() do not clamp; put() brings
// them back.
struct Rgb {
    double r, g, b; // 0..255
};

fchost::Image blank(uint32_t w, uint32_t h)
{
    fchost::Image img;
    img.width = w;
    img.height = h;
    img.channels = 3;
    img.pixels.assign(size_t(w) * h * 3, 255);
    return img;
}

// Rounds halves away from zero, then limits: 127.5 becomes 128, -3 becomes 0 and 291.6 becomes
// 255. The bounds are long because std::clamp needs one type and lround returns long.
uint8_t clamp8(double v)
{
    return uint8_t(std::clamp(std::lround(v), 0L, 255L));
}

// Does no bounds check, so callers must keep x and y inside the image; it also counts on the three
// channels set by blank().
void put(fchost::Image &img, uint32_t x, uint32_t y, const Rgb &c)
{
    uint8_t *px = img.row(y) + size_t(x) * 3;
    px[0] = clamp8(c.r), px[1] = clamp8(c.g), px[2] = clamp8(c.b);
}

// Gives a at t = 0 and b at t = 1, and extrapolates outside that range, so callers clamp t where a
// blend has to stop.
Rgb mix(const Rgb &a, const Rgb &b, double t)
{
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

Rgb scale(const Rgb &c, double f)
{
    return {c.r * f, c.g * f, c.b * f};
}

struct NamedColour {
    // A borrowed pointer that nothing here frees; the names used are string literals.
    const char *name;
    Rgb rgb;
};

// Patches in rows of `columns`, white gutters around each.
TestImage patchImage(const char *name, const std::vector<NamedColour> &colours, bool gray,
                     uint32_t columns)
{
    // Rounds up so a part-filled last row gets its space: 11 colours in 6 columns give (11 + 5) /
    // 6 = 2 rows.
    const uint32_t rows = uint32_t(colours.size() + columns - 1) / columns;
    TestImage t;
    t.name = name;
    // One gutter leads and one follows every patch, so 6 columns and 2 rows come to 24 + 6 * 152 =
    // 936 by 24 + 2 * 152 = 328 pixels.
    t.image = blank(kGutter + columns * (kPatch + kGutter), kGutter + rows * (kPatch + kGutter));
    for (size_t i = 0; i < colours.size(); ++i) {
        // Fills row by row: with 6 columns, patch 7 is in column 1 of row 1, with its corner at
        // (176, 176).
        const Rect r{kGutter + uint32_t(i % columns) * (kPatch + kGutter),
                     kGutter + uint32_t(i / columns) * (kPatch + kGutter), kPatch, kPatch};
        for (uint32_t y = r.y; y < r.y + r.h; ++y)
            for (uint32_t x = r.x; x < r.x + r.w; ++x)
                put(t.image, x, y, colours[i].rgb);
        t.patches.push_back({colours[i].name, r, gray});
    }
    return t;
}

// Smooth value noise in -1..1 with features about `cell` pixels across.
double hash01(int x, int y, int seed)
{
    // Unsigned arithmetic, so overflow and negative coordinates wrap in a defined way and a grid
    // point hashes to the same value every time.
    uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u + uint32_t(seed) * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return double((h ^ (h >> 16)) & 0xffff) / 65535.0;
}

double noise(double x, double y, double cell, int seed)
{
    const double fx = x / cell, fy = y / cell;
    // Floor rather than a plain cast, which would round negative coordinates towards zero and
    // merge the two cells beside the origin.
    const int ix = int(std::floor(fx)), iy = int(std::floor(fy));
    const double tx = fx - ix, ty = fy - iy;
    // Smoothstep has zero slope at 0 and 1, so neighbouring cells join without a visible crease.
    // With x = 7 and cell = 3, tx is 0.333 and sx about 0.259.
    const double sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
    const double a = hash01(ix, iy, seed), b = hash01(ix + 1, iy, seed);
    const double c = hash01(ix, iy + 1, seed), d = hash01(ix + 1, iy + 1, seed);
    // Bilinear blend of the four corners, multiplied out: sx = sy = 0 leaves a, and sx = sy = 1
    // leaves d. The outer step stretches 0..1 to -1..1.
    return 2 * (a + (b - a) * sx + (c - a) * sy + (a - b - c + d) * sx * sy) - 1;
}

// A 5 x 7 font, rows top down, bit 4 the leftmost column.
struct Glyph {
    char c;
    uint8_t rows[7];
};
// Capitals and digits only; drawText() searches it from the front, so the order is free.
constexpr Glyph kFont[] = {
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}},
    {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
};

// Draw text with its top left at (x, y), each font pixel scale x scale.
void drawText(fchost::Image &img, uint32_t x, uint32_t y, const char *text, uint32_t scale,
              const Rgb &colour)
{
    // Each character advances six font pixels, five for the glyph and one for the gap, and a
    // skipped character advances just the same.
    for (; *text; ++text, x += 6 * scale) {
        const Glyph *g = std::find_if(std::begin(kFont), std::end(kFont),
                                      [c = *text](const Glyph &f) { return f.c == c; });
        if (g == std::end(kFont))
            continue; // space
        // Dividing by scale maps output pixels back to font pixels: at scale 4, columns 0 to 3
        // test bit 4 and columns 16 to 19 test bit 0. Pixels past the right or bottom edge are
        // dropped, as put() would write outside the image.
        for (uint32_t r = 0; r < 7 * scale; ++r)
            for (uint32_t c = 0; c < 5 * scale; ++c)
                if ((g->rows[r / scale] >> (4 - c / scale)) & 1 && x + c < img.width &&
                    y + r < img.height)
                    put(img, x + c, y + r, colour);
    }
}

Rgb hueColour(double h) // h in 0..1, full saturation and value
{
    // Phase offsets that place the three channels a third of a turn apart: h = 0 gives (255, 0,
    // 0), h = 1/3 gives (0, 255, 0), and h = 1 comes back to the first.
    const double k[3] = {5, 3, 1};
    double out[3];
    for (int i = 0; i < 3; ++i) {
        const double t = std::fmod(k[i] + h * 6, 6.0);
        out[i] = 255 * (1 - std::clamp(std::min(t, 4 - t), 0.0, 1.0));
    }
    return {out[0], out[1], out[2]};
}

} // namespace

TestImage grayRamp()
{
    TestImage t;
    t.name = "gray-ramp";
    t.image = blank(1024, 128);
    for (uint32_t y = 0; y < t.image.height; ++y)
        for (uint32_t x = 0; x < t.image.width; ++x) {
            // Dividing by width - 1 makes the last column exactly 0 and the first exactly 255.
            // With 1024 columns, each gray level is about four pixels wide.
            const double v = 255.0 * (1.0 - double(x) / (t.image.width - 1));
            put(t.image, x, y, {v, v, v});
        }
    return t;
}

TestImage grayPatches()
{
    std::vector<NamedColour> grays;
    for (int percent : {1, 2, 5, 10, 20, 30, 40, 50, 60, 70, 80}) {
        // The percentage is darkness, not brightness: 1 gives 252.45, rounded to 252, and 50 gives
        // 127.5, rounded to 128.
        const double v = std::round(255.0 * (100 - percent) / 100.0);
        grays.push_back({nullptr, {v, v, v}});
    }
    // Matched to the percentages above by position, so both lists must change together; the null
    // names are filled in before patchImage() reads them.
    static const char *const names[] = {"gray-1%",  "gray-2%",  "gray-5%",  "gray-10%",
                                        "gray-20%", "gray-30%", "gray-40%", "gray-50%",
                                        "gray-60%", "gray-70%", "gray-80%"};
    for (size_t i = 0; i < grays.size(); ++i)
        grays[i].name = names[i];
    return patchImage("gray-patches", grays, true, 6);
}

TestImage colourPatches()
{
    static const std::vector<NamedColour> colours = {
        {"red", {200, 70, 60}},
        {"green", {80, 160, 80}},
        {"blue", {70, 90, 180}},
        {"cyan", {70, 170, 200}},
        {"magenta", {190, 80, 160}},
        {"yellow", {235, 215, 70}},
        {"orange", {230, 140, 60}},
        {"purple", {130, 85, 160}},
        {"sky", {120, 170, 220}},
        {"foliage", {90, 120, 60}},
        {"skin-light", {240, 200, 175}},
        {"skin-medium", {225, 170, 135}},
        {"skin-tan", {195, 135, 100}},
        {"skin-dark", {150, 100, 75}},
        {"pastel-pink", {250, 205, 215}},
        {"pastel-blue", {195, 215, 240}},
        {"pastel-mint", {195, 235, 210}},
        {"pastel-lavender", {215, 200, 240}},
        {"pastel-cream", {250, 240, 205}},
        {"pastel-peach", {250, 215, 185}},
    };
    return patchImage("colour-patches", colours, false, 5);
}

TestImage gradient()
{
    TestImage t;
    t.name = "gradient";
    t.image = blank(768, 384);
    for (uint32_t y = 0; y < t.image.height; ++y) {
        const double v = double(y) / (t.image.height - 1);
        for (uint32_t x = 0; x < t.image.width; ++x) {
            // Divides by the width, not width - 1, so the hue stops just short of 1 and the first
            // column's red is not repeated at the right edge.
            const Rgb hue = hueColour(double(x) / t.image.width);
            // The top half runs from white to the pure hue, the bottom half from there down to a
            // fifth of it: v = 1 gives 1 - 0.8 * 0.5 * 2 = 0.2. Both meet at the full hue at v =
            // 0.5.
            const Rgb c =
                v < 0.5 ? mix({255, 255, 255}, hue, 2 * v) : scale(hue, 1.0 - 0.8 * (v - 0.5) * 2);
            put(t.image, x, y, c);
        }
    }
    return t;
}

TestImage photo()
{
    TestImage t;
    t.name = "photo";
    const uint32_t w = 768, h = 576, textTop = 456;
    t.image = blank(w, h);
    fchost::Image &img = t.image;
    const double horizon = 0.45 * h;
    // Stops at textTop, leaving the rows below white for the text lines.
    for (uint32_t y = 0; y < textTop; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const double fx = x, fy = y;
            // The two waves move the hill line at most 44 pixels from the horizon at 259.2, so it
            // stays above textTop and the depth divisor below is positive.
            const double hill = horizon + 30 * std::sin(fx / 90.0) + 14 * std::sin(fx / 23.0 + 1);
            Rgb c;
            if (fy < hill) { // sky, darker upwards, a soft sun
                // Below the horizon line but above a dip in the hills the factor slightly exceeds
                // 1; the colour then runs on a little, still within 255.
                c = mix({70, 115, 195}, {195, 215, 235}, fy / horizon);
                const double d = std::hypot(fx - 0.82 * w, fy - 0.16 * h);
                // Full sun colour up to 38 pixels from the centre, fading out to nothing at 52.
                c = mix(c, {255, 242, 190}, std::clamp((52 - d) / 14, 0.0, 1.0));
            } else { // grass with fine texture
                const double depth = (fy - hill) / (textTop - hill);
                c = mix({120, 165, 75}, {45, 95, 40}, depth);
                // The weights add up to 1, so tex stays in -1..1 and the grass varies by at most
                // 18 % either way.
                const double tex = 0.6 * noise(fx, fy, 3, 1) + 0.4 * noise(fx, fy, 11, 2);
                c = scale(c, 1.0 + 0.18 * tex);
            }
            // A face: shaded skin ellipse, eyes and mouth.
            const double ex = (fx - 0.3 * w) / 88, ey = (fy - 0.5 * h) / 118;
            // Inside the ellipse ex and ey are fractions of its half-axes, 88 and 118 pixels, so
            // the features below scale with the face.
            if (ex * ex + ey * ey < 1) {
                // Brightest at the upper left, where the factor nears 1.3 and the red value passes
                // 255; put() flattens it there.
                const double light = 1.05 - 0.22 * (ex + 0.5 * ey);
                c = scale({225, 172, 138}, light);
                for (double side : {-0.38, 0.38})
                    if (std::hypot(ex - side, (ey + 0.22) * 1.6) < 0.13)
                        c = {55, 40, 35};
                if (std::abs(ey - 0.45) < 0.06 && std::abs(ex) < 0.3)
                    c = {185, 85, 85};
            }
            // A red ball with a highlight.
            const double bx = fx - 0.63 * w, by = fy - 0.62 * h;
            const double br = std::hypot(bx, by);
            if (br < 58) {
                // Follows the height of a sphere over its disc, from 1 at the centre to 0.55 at
                // the rim; br < 58 keeps the root real.
                const double shade = 0.55 + 0.45 * std::sqrt(1 - br * br / (58.0 * 58.0));
                c = scale({205, 45, 40}, shade);
                c = mix(c, {255, 235, 230},
                        std::clamp((14 - std::hypot(bx + 20, by + 20)) / 8, 0.0, 1.0));
            }
            put(img, x, y, c);
        }
    // Text goes on after the pixel loop, which would otherwise paint over this line in the sky.
    drawText(img, 30, 36, "FC 2026", 4, {255, 255, 255}); // white on sky
    drawText(img, 24, textTop + 12, "THE QUICK BROWN FOX JUMPS OVER 13 LAZY DOGS", 2, {0, 0, 0});
    drawText(img, 24, textTop + 36, "PRINT QUALITY 0123456789", 5, {0, 0, 0});
    drawText(img, 24, textTop + 84, "GRAY 50 TEXT ON WHITE", 3, {128, 128, 128});
    return t;
}

TestImage spheres()
{
    TestImage t;
    t.name = "spheres";
    const uint32_t side = 288;
    static const Rgb colours[] = {{235, 30, 25}, {30, 170, 60}, {35, 60, 210}};
    t.image = blank(3 * side, side);
    for (uint32_t i = 0; i < 3; ++i)
        for (uint32_t y = 0; y < side; ++y)
            for (uint32_t x = 0; x < side; ++x) {
                // A sphere lit from the upper left: full colour facing the
                // light, through every shade down to black at the far side.
                const double nx = (x + 0.5 - side / 2.0) / (0.46 * side);
                const double ny = (y + 0.5 - side / 2.0) / (0.46 * side);
                const double rr = nx * nx + ny * ny;
                // Leaves the background white and also keeps the square root below from a negative
                // argument.
                if (rr >= 1)
                    continue;
                const double nz = std::sqrt(1 - rr);
                // Surfaces turned away from the light would come out negative; limiting them to 0
                // makes them black and keeps std::pow from a negative base.
                const double light = std::max(0.0, (-0.5 * nx - 0.5 * ny + 0.7 * nz) / 1.0488);
                Rgb c = scale(colours[i], std::pow(light, 1.1));
                const double highlight = std::pow(light, 60.0);
                c = mix(c, {255, 255, 255}, std::clamp(highlight, 0.0, 1.0));
                put(t.image, i * side + x, y, c);
            }
    return t;
}

std::vector<TestImage> testImages()
{
    // Nothing is cached, so every call paints all six images again.
    return {grayRamp(), grayPatches(), colourPatches(), gradient(), photo(), spheres()};
}

} // namespace fcquality
