// Halftoning: serpentine Floyd-Steinberg error diffusion or a 16x16 ordered
// dither, one page at a time.  Ink 0 never prints and ink 255 always does,
// whatever error has come their way, so paper stays clean and solid edges
// stay sharp.
#include "fchost.h"

#include <algorithm>
#include <cstring>

namespace fchost {
namespace {

// Builds a threshold by interleaving coordinate bits, lowest bit first, so neighbouring cells
// differ most. For x=1, y=0, v goes 2, 8, 32, 128 and the result is 257 * 255 / 512 = 127. Both
// arguments must be 0..15, as only four bits are read.
uint8_t bayerThreshold(uint32_t x, uint32_t y)
{
    unsigned v = 0;
    for (int k = 0; k < 4; ++k)
        v = v * 4 + 2 * (((x ^ y) >> k) & 1) + ((y >> k) & 1);
    // 0..255 spread over 0..254: ink 0 never exceeds it, ink 255 always does.
    return uint8_t((2 * v + 1) * 255 / 512);
}

} // namespace

struct PageHalftoner::Impl {
    JobSettings job;
    int depth = 1;
    uint32_t pixelWidth = 0;
    uint32_t bits = 0; // bits per plane row
    uint32_t bytesPerRow = 0;
    int inkRows = 0;
    // Rows done since construction or reset. Its low bit sets the diffusion direction and its low
    // four bits pick the dither row.
    uint32_t y = 0;
    std::vector<uint8_t> line;             // one ink row at bit resolution
    std::vector<std::vector<int>> errCur;  // error reaching this row, per ink row
    std::vector<std::vector<int>> errNext; // error for the next row

    void spread(uint32_t pixels, const uint8_t *ink)
    {
        const uint32_t n = std::min(pixels, pixelWidth) * depth;
        for (uint32_t i = 0; i < n; ++i)
            line[i] = ink[i / depth];
        // Clears the tail, since line still holds the previous ink row and would print it past the
        // end of a short one.
        std::fill(line.begin() + n, line.end(), 0);
    }

    void putDot(uint8_t *strip, int inkRow, uint32_t x) const
    {
        // The leftmost dot is the high bit: x=10 sets 0x20 in byte 1. Bits are only ever ORed in,
        // so the strip must start zeroed.
        strip[size_t(inkRow) * bytesPerRow + x / 8] |= uint8_t(0x80 >> (x & 7));
    }

    void diffuse(int inkRow, uint8_t *strip)
    {
        std::vector<int> &cur = errCur[inkRow];
        std::vector<int> &next = errNext[inkRow];
        // After the last swap this holds errors already used up, so it must be emptied before new
        // ones are added.
        std::fill(next.begin(), next.end(), 0);
        const bool forward = (y & 1) == 0;
        const int dir = forward ? 1 : -1;
        for (uint32_t i = 0; i < bits; ++i) {
            const uint32_t x = forward ? i : bits - 1 - i;
            const int v = line[x];
            const size_t at = x + 1; // error arrays have a guard cell each side
            // Error that reached a blank or solid cell is dropped here, not passed on.
            if (v == 0)
                continue;
            if (v == 255) {
                putDot(strip, inkRow, x);
                continue;
            }
            const int t = v + cur[at];
            const bool dot = t >= 128;
            if (dot)
                putDot(strip, inkRow, x);
            const int e = t - (dot ? 255 : 0);
            // Division truncates, so the last share takes the remainder and no error is lost. With
            // v=100 and no incoming error there is no dot, e=100, and the shares are 43, 18, 31
            // and 8.
            const int ahead = e * 7 / 16, behind = e * 3 / 16, below = e * 5 / 16;
            cur[at + dir] += ahead;
            next[at - dir] += behind;
            next[at] += below;
            next[at + dir] += e - ahead - behind - below;
        }
        // cur and next are references to the members, so this hands the new errors to the next row
        // of the same ink.
        std::swap(cur, next);
    }

    void dither(int inkRow, uint8_t *strip)
    {
        for (uint32_t x = 0; x < bits; ++x)
            if (line[x] > bayerThreshold(x & 15, y & 15))
                putDot(strip, inkRow, x);
    }
};

PageHalftoner::PageHalftoner(const JobSettings &job) : impl_(std::make_unique<Impl>())
{
    Impl &m = *impl_;
    m.job = job;
    m.depth = dataDepth(job.quality);
    m.pixelWidth = paddedWidth(job.width);
    m.bits = m.pixelWidth * m.depth;
    // Needs bits to be a multiple of 8; otherwise the last dots of a row would land in the next
    // ink's bytes.
    m.bytesPerRow = m.bits / 8;
    m.inkRows = job.planes;
    m.line.assign(m.bits, 0);
    m.errCur.assign(m.inkRows, std::vector<int>(m.bits + 2, 0));
    m.errNext = m.errCur;
}

// Defaulted here because unique_ptr needs the complete Impl to delete it.
PageHalftoner::~PageHalftoner() = default;

int PageHalftoner::inkRows() const
{
    return impl_->inkRows;
}

size_t PageHalftoner::stripBytes() const
{
    return size_t(impl_->job.planes) * impl_->bytesPerRow;
}

void PageHalftoner::halftoneRow(const uint8_t *const *ink, uint32_t pixels, uint8_t *strip)
{
    Impl &m = *impl_;
    std::memset(strip, 0, stripBytes());
    for (int r = 0; r < m.inkRows; ++r) {
        m.spread(pixels, ink[r]);
        if (m.job.halftone == Halftone::Ordered)
            m.dither(r, strip);
        else
            m.diffuse(r, strip);
    }
    // Advances only after all inks are done, so they share one scan direction and one dither row.
    ++m.y;
}

// Makes the next row start like the first of a page. errNext can keep old values because diffuse
// clears it before use.
void PageHalftoner::reset()
{
    Impl &m = *impl_;
    m.y = 0;
    for (auto &e : m.errCur)
        std::fill(e.begin(), e.end(), 0);
}

PlaneSet halftoneImage(const Image &img, const JobSettings &job)
{
    validate(job);
    const uint32_t pixelWidth = paddedWidth(job.width);
    // Crops a wider image to the job width; a narrower one is left blank on the right by spread.
    const uint32_t count = std::min(img.width, job.width);
    PlaneSet set(job.planes, img.height, pixelWidth * dataDepth(job.quality));
    PageHalftoner halftoner(job);
    std::vector<uint8_t> inkBytes(size_t(job.planes) * pixelWidth);
    std::vector<uint8_t *> ink(job.planes);
    // These pointers go into inkBytes, which must not be resized while they are in use.
    for (int p = 0; p < job.planes; ++p)
        ink[p] = inkBytes.data() + size_t(p) * pixelWidth;
    std::vector<uint8_t> strip(halftoner.stripBytes());
    for (uint32_t y = 0; y < img.height; ++y) {
        separateRow(img.row(y), img.channels, count, job.planes, ink.data());
        halftoner.halftoneRow(ink.data(), count, strip.data());
        set.storeStrip(y, strip.data());
    }
    return set;
}

} // namespace fchost
