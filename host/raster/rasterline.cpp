// Raster lines to strips: 1-bit colours copied into their planes a word at
// a time, everything else separated and halftoned on the strip's grid.
#include "fchost_raster.h"
#include "rasterline_kernels.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace fchost {
namespace {

// True when source colour c is strip plane c bit for bit, which is what lets copyBits skip the
// Separator and the halftoner. K on four planes or CMY on six does not match and goes the ink way.
bool isOneColourPerPlane(const RasterFormat &f, int planes)
{
    if (f.bitsPerColour != 1)
        return false;
    switch (f.colours) {
    case RasterColours::White:
    case RasterColours::Black: return planes == 1;
    case RasterColours::Cmy: return planes == 3;
    case RasterColours::Cmyk: return planes == 4;
    case RasterColours::Rgb: return false;
    }
    return false;
}

// The constructor rejects a format whose channels differ from this count, so the loops over
// f.channels agree with the colours.
int channelsOf(RasterColours c)
{
    switch (c) {
    case RasterColours::Cmy:
    case RasterColours::Rgb: return 3;
    case RasterColours::Cmyk: return 4;
    default: return 1;
    }
}

// Bits of one pixel in a chunky line: 1-bit three-colour pixels are padded
// to a nibble (the colours in its low three bits).
uint32_t chunkyBits(const RasterFormat &f)
{
    if (f.bitsPerColour == 1 && f.channels == 3)
        return 4;
    return uint32_t(f.bitsPerColour) * uint32_t(f.channels);
}

// The product is taken in 64 bits so that a large width times 8 cannot wrap before the division.
// Ten 1-bit pixels give (10 + 7) / 8 = 2 bytes.
uint32_t bandBytes(const RasterFormat &f)
{
    return uint32_t((uint64_t(f.width) * uint32_t(f.bitsPerColour) + 7) / 8);
}

// Each band is rounded up to whole bytes on its own, a chunky line only once: ten 1-bit CMY pixels
// need 3 * 2 = 6 bytes banded, but (40 + 7) / 8 = 5 chunky.
uint64_t lineBytesNeeded(const RasterFormat &f)
{
    if (f.banded && f.channels > 1)
        return uint64_t(f.channels) * bandBytes(f);
    return (uint64_t(f.width) * chunkyBits(f) + 7) / 8;
}

// count bits of src from bit first (src holding srcBytes bytes) to dst from
// its first bit, inverted when asked; bits past count in the last byte are 0.
void copyBitRun(const uint8_t *src, uint32_t srcBytes, uint32_t first, uint32_t count, bool invert,
                uint8_t *dst)
{
    const uint32_t bytes = (count + 7) / 8;
    if (!bytes)
        return;
    const uint8_t *s = src + first / 8;
    // Bytes left from the one that holds bit first. The caller keeps first inside the band, or
    // this subtraction would wrap.
    const uint32_t avail = srcBytes - first / 8;
    const unsigned shift = first % 8;
    const uint8_t flip = invert ? 0xFF : 0x00;
    if (shift == 0) {
        if (!invert) {
            std::memcpy(dst, s, bytes);
        } else {
            for (uint32_t i = 0; i < bytes; ++i)
                dst[i] = uint8_t(s[i] ^ flip);
        }
    } else {
        // An output byte straddles s[i] and s[i + 1], and the band's last byte has no follower.
        // With first 3, count 13 and a 2-byte band, avail is 2 and whole is 1, so the second
        // output byte comes from s[1] << 3 alone.
        const uint32_t whole = std::min(bytes, avail - 1); // both source bytes present
        for (uint32_t i = 0; i < whole; ++i)
            dst[i] = uint8_t(((s[i] << shift) | (s[i + 1] >> (8 - shift))) ^ flip);
        for (uint32_t i = whole; i < bytes; ++i)
            dst[i] = uint8_t((i < avail ? uint8_t(s[i] << shift) : 0) ^ flip);
    }
    // Inverting turns blank padding into set bits, so the tail is cleared after the flip. Count 13
    // keeps the top five bits of the last byte, mask 0xF8.
    if (count % 8)
        dst[bytes - 1] &= uint8_t(0xFF << (8 - count % 8));
}

} // namespace

std::unique_ptr<PageHalftoner> stripHalftoner(int planeCount, uint32_t bitsPerRow,
                                              Halftone halftone)
{
    // One ink value per bit is the halftoner's single-depth grid.
    JobSettings grid;
    // bitsPerRow already counts the job's data depth, so the grid has its own fixed quality and
    // does not take over the job's.
    grid.planes = planeCount;
    grid.quality = 2;
    grid.width = bitsPerRow;
    grid.halftone = halftone;
    return std::make_unique<PageHalftoner>(grid);
}

LineConverter::LineConverter(const RasterFormat &format, const JobSettings &job, uint32_t first)
    : format_(format), planes_(job.planes), first_(first)
{
    if (format.channels != channelsOf(format.colours))
        throw Error("raster: " + std::to_string(format.channels) +
                    " channels do not match its colours");
    if (format.bitsPerColour != 1 && format.bitsPerColour != 8)
        throw Error("raster: " + std::to_string(format.bitsPerColour) + " bits per colour");
    if (format.colours == RasterColours::Rgb && format.bitsPerColour != 8)
        throw Error("raster: RGB needs 8 bits per colour");
    // convert gets a bare pointer and checks no length, so this test is what keeps its reads by
    // width and band within bytesPerLine.
    if (lineBytesNeeded(format) > format.bytesPerLine)
        throw Error("raster: " + std::to_string(format.bytesPerLine) +
                    " bytes per line are too few for " + std::to_string(format.width) + " pixels");
    if (job.planes != 1 && job.planes != 3 && job.planes != 4 && job.planes != 6)
        throw Error("planes must be 1, 3, 4 or 6, not " + std::to_string(job.planes));
    stripBits_ = paddedWidth(job.width) * uint32_t(dataDepth(job.quality));
    planeBytes_ = stripBits_ / 8;
    // A window that starts at or past the line's end gets 0 pixels, where the plain subtraction
    // would wrap. Width 1000 and first 900 leave at most 100.
    count_ = first < format.width ? std::min(format.width - first, stripBits_) : 0;
    strip_.assign(size_t(planes_) * planeBytes_, 0);
    if (format.bitsPerColour == 1 && format.channels > 1 && !format.banded && first % 2 == 1)
        shifted_.assign(size_t(format.channels) * ((count_ + 1 + 7) / 8), 0);
    copies_ = isOneColourPerPlane(format, planes_);
    // Leaves halftoner_ and separator_ null, so convertInk may run only when copies_ is false.
    if (copies_)
        return;
    halftoner_ = stripHalftoner(planes_, stripBits_, job.halftone);
    separator_ = std::make_unique<Separator>(job);
    inkBytes_.assign(size_t(planes_) * stripBits_, 0);
    ink_.resize(size_t(planes_));
    // These pointers reach into inkBytes_, which must not be resized from here on.
    for (int p = 0; p < planes_; ++p)
        ink_[size_t(p)] = inkBytes_.data() + size_t(p) * stripBits_;
    // Chunky 8-bit lines are read in place and need no buffer of their own.
    if (format.banded || format.bitsPerColour == 1)
        pixels_.assign(size_t(count_) * size_t(format.channels), 0);
}

LineConverter::~LineConverter() = default;

uint8_t *LineConverter::convert(const uint8_t *line)
{
    if (copies_)
        copyBits(line);
    else
        convertInk(line);
    return strip_.data();
}

void LineConverter::copyBits(const uint8_t *line)
{
    const RasterFormat &f = format_;
    if (count_ == 0) {
        std::fill(strip_.begin(), strip_.end(), 0);
        return;
    }
    const uint32_t used = (count_ + 7) / 8;
    // A one-colour line is the same as a single band. Only White is inverted, as its 0 bits are
    // black and a set strip bit is ink.
    if (f.channels == 1 || f.banded) {
        const uint32_t band = bandBytes(f);
        const bool invert = f.colours == RasterColours::White;
        for (int c = 0; c < f.channels; ++c) {
            uint8_t *plane = strip_.data() + size_t(c) * planeBytes_;
            copyBitRun(line + size_t(c) * band, band, first_, count_, invert, plane);
            std::memset(plane + used, 0, planeBytes_ - used);
        }
        return;
    }
    // Pixels are nibbles here, for three colours as for four, so an even first_ falls on a byte
    // boundary: pixel 6 starts byte 3.
    if (first_ % 2 == 0) {
        detail::ChunkyRun run{
            line + first_ / 2, f.bytesPerLine - first_ / 2, count_, f.channels, strip_.data(),
            planeBytes_};
        detail::splitChunkyBits(run);
        for (int c = 0; c < f.channels; ++c)
            std::memset(strip_.data() + size_t(c) * planeBytes_ + used, 0, planeBytes_ - used);
        return;
    }
    // A window starting inside a byte (the second pixel of a byte): split
    // from the pixel before it, then move every plane one bit to the left.
    const uint32_t wide = (count_ + 1 + 7) / 8;
    detail::ChunkyRun run{line + first_ / 2, f.bytesPerLine - first_ / 2,
                          count_ + 1,        f.channels,
                          shifted_.data(),   wide};
    detail::splitChunkyBits(run);
    for (int c = 0; c < f.channels; ++c) {
        const uint8_t *from = shifted_.data() + size_t(c) * wide;
        uint8_t *plane = strip_.data() + size_t(c) * planeBytes_;
        // The extra leading pixel drops out at the top and the next byte's first pixel moves in at
        // the bottom. With first_ 5 and count_ 8, pixels 4 to 12 are split into two bytes and one
        // byte of pixels 5 to 12 remains.
        for (uint32_t i = 0; i < used; ++i)
            plane[i] = uint8_t(from[i] << 1 | (i + 1 < wide ? from[i + 1] >> 7 : 0));
        std::memset(plane + used, 0, planeBytes_ - used);
    }
}

void LineConverter::convertInk(const uint8_t *line)
{
    const RasterFormat &f = format_;
    const int ch = f.channels;
    // Holds for chunky 8-bit lines only; the other layouts are unpacked into pixels_ below and
    // replace this pointer.
    const uint8_t *pixels = line + size_t(first_) * size_t(ch);
    if (f.bitsPerColour == 1) {
        // Each colour's bit as 0 or 255, as an 8-bit line would hold it.
        const bool banded = f.banded && ch > 1;
        const uint32_t band = bandBytes(f), bpp = chunkyBits(f);
        for (uint32_t i = 0; i < count_; ++i)
            for (int c = 0; c < ch; ++c) {
                const uint64_t x = first_ + i;
                // bpp - ch skips the padding bit of a three-colour nibble. Magenta (c = 1) of
                // chunky pixel 2 is bit 2 * 4 + 4 - 3 + 1 = 10, read from byte 1 with a shift of
                // 5.
                const uint64_t bit = banded ? uint64_t(c) * band * 8 + x
                                            : x * bpp + bpp - uint32_t(ch) + uint32_t(c);
                pixels_[size_t(i) * ch + c] = ((line[bit / 8] >> (7 - bit % 8)) & 1) ? 255 : 0;
            }
        pixels = pixels_.data();
    } else if (f.banded && ch > 1) {
        for (int c = 0; c < ch; ++c) {
            const uint8_t *band = line + size_t(c) * f.width + first_;
            for (uint32_t i = 0; i < count_; ++i)
                pixels_[size_t(i) * ch + c] = band[i];
        }
        pixels = pixels_.data();
    }
    // A line that repeats the one before it (an image scaled up, paper)
    // has its ink amounts in ink_ already.
    const size_t bytes = size_t(count_) * size_t(ch);
    // lastLine_ starts empty, so a page's first line is separated unless no pixels reach the
    // strip. Only pixels inside the window are compared.
    const bool repeat =
        lastLine_.size() == bytes && bytes > 0 && std::memcmp(pixels, lastLine_.data(), bytes) == 0;
    if (!repeat) {
        lastLine_.assign(pixels, pixels + bytes);
        separate(pixels);
    }
    // Runs for repeated lines too, because the halftoner's state moves on with every row and equal
    // ink can give different dots.
    halftoner_->halftoneRow(ink_.data(), count_, strip_.data());
}

void LineConverter::separate(const uint8_t *pixels)
{
    const RasterFormat &f = format_;
    const int ch = f.channels;
    // White and Rgb hold light and are turned into ink by separateRow; the other colours are ink
    // amounts already and take separateInkRow.
    switch (f.colours) {
    case RasterColours::White: separator_->separateRow(pixels, 1, count_, ink_.data()); break;
    case RasterColours::Rgb: separator_->separateRow(pixels, 3, count_, ink_.data()); break;
    case RasterColours::Black:
    case RasterColours::Cmy:
    case RasterColours::Cmyk: separator_->separateInkRow(pixels, ch, count_, ink_.data()); break;
    }
}

} // namespace fchost
