// pages - deterministic generated pages: random dots at two densities, solid
// ink, text-like lines and solid blocks.
#include "pages.h"

#include <bit>
#include <cstring>

namespace {
// The state must start nonzero: shifts and XORs of zero give zero, so the generator would return
// zeros forever.
struct XorShift {
    uint64_t state;
    uint64_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
};

void fillRandom(Page &page, bool sparse)
{
    // The seed depends on the plane count alone, so pages with equal planes and size repeat dot
    // for dot. The 8-bit count alters just the low byte of the constant and can't make the seed
    // zero.
    XorShift rng{0x9E3779B97F4A7C15ull ^ page.spec.planes};
    const size_t words = page.raster.size() / 8;
    for (size_t i = 0; i < words; ++i) {
        uint64_t v = rng.next();
        if (sparse) // 1/16 of 3/4: 4.7 %
            v &= rng.next() & rng.next() & rng.next() & (rng.next() | rng.next());
        std::memcpy(page.raster.data() + 8 * i, &v, 8);
    }
}

// Set pixel x (dataDepth bits of a row, most significant bit first).
void setPixel(uint8_t *row, int depth, int x)
{
    // Bits are only ORed in, so the row must start cleared. With depth 2, pixel 5 covers bits 10
    // and 11, masks 0x20 and 0x10 of byte 1.
    for (int k = 0; k < depth; ++k) {
        const int bit = depth * x + k;
        row[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
    }
}

// 600 dpi text: one-inch margins, a line every 100 rows, glyph cells of
// 48 x 42 pixels, each one of a few stroke patterns.
void fillText(Page &page)
{
    const PageSpec &s = page.spec;
    const int depth = s.quality == 4 ? 2 : 1;
    constexpr int margin = 600, pitch = 100, cellWidth = 48, cellHeight = 42, stroke = 6;
    XorShift rng{12345};
    std::vector<uint8_t> glyphOf;
    // A text line needs its 42 rows inside the margins, so a page of 1242 rows or fewer stays
    // blank.
    for (int y = margin; y + cellHeight < s.rows - margin; y += pitch) {
        glyphOf.clear();
        // Glyphs are drawn once per text line, before its rows, so the 42 rows agree on the
        // pattern in each cell.
        for (int x = margin; x + cellWidth < s.width - margin; x += cellWidth)
            glyphOf.push_back(static_cast<uint8_t>(rng.next() % 8));
        for (int dy = 0; dy < cellHeight; ++dy) {
            uint8_t *strip = page.strip(y + dy);
            for (size_t cell = 0; cell < glyphOf.size(); ++cell) {
                const int g = glyphOf[cell];
                if (g == 7)
                    continue; // a space
                const int x0 = margin + static_cast<int>(cell) * cellWidth;
                // The last 12 columns of a cell stay empty as the gap between glyphs.
                for (int dx = 0; dx < cellWidth - 12; ++dx) {
                    // The bits of g choose the strokes. For g = 3 that is both stems, the top bar
                    // and the middle bar (3 % 3 == 0), much like an A; g = 0 has the left stem and
                    // middle bar.
                    const bool stem = dx < stroke || (g & 1 && dx >= cellWidth - 12 - stroke);
                    const bool bar = (dy < stroke && g & 2) ||
                                     (dy >= cellHeight - stroke && g & 4) ||
                                     (dy >= cellHeight / 2 - stroke / 2 &&
                                      dy < cellHeight / 2 + stroke / 2 && g % 3 == 0);
                    if (!stem && !bar)
                        continue;
                    // Each plane gets the same dots, so text overprints in all inks.
                    for (int p = 0; p < s.planes; ++p)
                        setPixel(strip + p * s.bytesPerRow(), depth, x0 + dx);
                }
            }
        }
    }
}

// Squares of 512 pixels, every other one solid; each plane shifted by a
// quarter square so the planes differ.
void fillBlocks(Page &page)
{
    const PageSpec &s = page.spec;
    const int bpr = s.bytesPerRow();
    // Width must be nonzero. One bit per pixel gives 64 bytes per square, two bits give 128. With
    // 64, plane 1 starts 16 bytes into its square, so its first solid run on row 0 is bytes 0 to
    // 47.
    const int bytesPerSquare = 512 * bpr / s.width;
    for (int32_t y = 0; y < s.rows; ++y) {
        uint8_t *strip = page.strip(y);
        for (int p = 0; p < s.planes; ++p)
            for (int b = 0; b < bpr; ++b)
                if (((b + p * bytesPerSquare / 4) / bytesPerSquare + (y + 128 * p) / 512) % 2 == 0)
                    strip[p * bpr + b] = 0xFF;
    }
}
} // namespace

const char *inkName(Ink ink)
{
    switch (ink) {
    case Ink::random5: return "random5";
    case Ink::random50: return "random50";
    case Ink::solid: return "solid";
    case Ink::text: return "text5";
    case Ink::blocks: return "blocks50";
    }
    // Reached just for a value outside the enumerators.
    return "?";
}

Page makePage(const PageSpec &spec)
{
    // The raster starts zeroed, which the text and block fills rely on because they only set bits.
    Page page{spec, std::vector<uint8_t>(spec.rasterBytes()), 0.0};
    switch (spec.ink) {
    case Ink::random5: fillRandom(page, true); break;
    case Ink::random50: fillRandom(page, false); break;
    case Ink::solid: std::memset(page.raster.data(), 0xFF, page.raster.size()); break;
    case Ink::text: fillText(page); break;
    case Ink::blocks: fillBlocks(page); break;
    }
    uint64_t bits = 0;
    for (size_t i = 0; i + 8 <= page.raster.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, page.raster.data() + i, 8);
        bits += static_cast<uint64_t>(std::popcount(word));
    }
    page.inkShare = static_cast<double>(bits) / (8.0 * static_cast<double>(page.raster.size()));
    return page;
}
