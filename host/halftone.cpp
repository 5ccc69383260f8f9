// Halftoning: serpentine Floyd-Steinberg error diffusion or a 16x16 ordered
// dither, one page at a time.  Ink 0 never prints and ink 255 always does,
// whatever error has come their way, so paper stays clean and solid edges
// stay sharp.
//
// Error diffusion is a chain from pixel to pixel along a row, so one plane
// cannot be sped up by working on several pixels at once.  The planes are
// independent, though: with SSE2 all planes of a pixel sit side by side in
// the eight 16-bit lanes of one register and go through the chain together.
// The portable code runs the same arithmetic a plane at a time; both give
// the same bits.  Errors are truncated toward zero when split, and each row
// keeps one error row per plane, updated in place behind the pixel being
// worked on.  Dot bits are gathered in a register and stored a word or byte
// at a time.
#include "fchost.h"
#include "halftone_paths.h"

#include <algorithm>
#include <array>
#include <string>

#ifdef __SSE2__
#include <emmintrin.h>
#define FCHOST_HALFTONE_SSE2 1
#endif

namespace fchost {
namespace {

bool forcePortable = false;

uint8_t bayerThreshold(uint32_t x, uint32_t y)
{
    unsigned v = 0;
    for (int k = 0; k < 4; ++k)
        v = v * 4 + 2 * (((x ^ y) >> k) & 1) + ((y >> k) & 1);
    // 0..255 spread over 0..254: ink 0 never exceeds it, ink 255 always does.
    return uint8_t((2 * v + 1) * 255 / 512);
}

using ThresholdRows = std::array<std::array<uint8_t, 16>, 16>;

const ThresholdRows &thresholds()
{
    static const ThresholdRows rows = [] {
        ThresholdRows r{};
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 16; ++x)
                r[y][x] = bayerThreshold(x, y);
        return r;
    }();
    return rows;
}

// The part of error e that goes to one neighbour, weight/16, truncated
// toward zero.
inline int share(int e, int weight)
{
    return e * weight / 16;
}

// One plane row, portable.  src holds pixelWidth ink values (zero past the
// page's pixels), each spread over depth bits; err holds bits + 2 cells, the
// row's error at x + 1, and is replaced by the error for the next row.
void diffusePlane(const uint8_t *src, int shift, uint32_t bits, bool forward, int *err,
                  uint8_t *out)
{
    const int dir = forward ? 1 : -1;
    int ahead = 0, acc0 = 0, acc1 = 0;
    unsigned byte = 0;
    for (uint32_t i = 0; i < bits; ++i) {
        const uint32_t x = forward ? i : bits - 1 - i;
        const int v = src[x >> shift];
        const bool skip = v == 0 || v == 255;
        const int t = v + err[x + 1] + ahead;
        const bool dot = v == 255 || (v != 0 && t >= 128);
        const int e = skip ? 0 : t - (dot ? 255 : 0);
        ahead = share(e, 7);
        const int behind = share(e, 3), below = share(e, 5);
        err[x + 1 - dir] = acc0 + behind;
        acc0 = acc1 + below;
        acc1 = e - ahead - behind - below;
        byte = forward ? (byte << 1) | dot : (byte >> 1) | (unsigned(dot) << 7);
        if ((i & 7) == 7) {
            out[x >> 3] = uint8_t(byte);
            byte = 0;
        }
    }
    if (bits)
        err[(forward ? bits - 1 : 0) + 1] = acc0;
}

void ditherPlane(const uint8_t *src, int shift, uint32_t bits, const uint8_t *threshold,
                 uint8_t *out)
{
    for (uint32_t x = 0; x < bits; x += 8) {
        unsigned byte = 0;
        for (uint32_t i = 0; i < 8; ++i)
            byte = (byte << 1) | unsigned(src[(x + i) >> shift] > threshold[(x + i) & 15]);
        out[x >> 3] = uint8_t(byte);
    }
}

#ifdef FCHOST_HALFTONE_SSE2

constexpr int kLanes = 8; // planes side by side in one register
struct alignas(16) LaneVector {
    int16_t lane[kLanes];
};

// Ink 0 and 255 enter the chain as values far outside 0..255, so the
// threshold decides them whatever error they meet (errors stay within a few
// hundred); their own error is dropped.
constexpr int16_t kNeverValue = -16384; // ink 0
constexpr int16_t kAlwaysValue = 16384 + 255;

constexpr std::array<uint8_t, 256> kReversed = [] {
    std::array<uint8_t, 256> r{};
    for (unsigned b = 0; b < 256; ++b)
        for (unsigned k = 0; k < 8; ++k)
            r[b] |= uint8_t(((b >> k) & 1) << (7 - k));
    return r;
}();

// Sixteen pixels of every plane as lane vectors, one per pixel: the ink
// value (ink 0 and 255 marked as above) and masks that are 0 in the lanes
// of ink 0 and 255, whose error is dropped.
struct PixelLanes {
    __m128i value[16];
    __m128i keep[16];    // all ones
    __m128i keep255[16]; // 255
};

// Transpose 16 pixels from eight plane rows.
void interleave16(const uint8_t *const *rows, uint32_t at, PixelLanes &px)
{
    __m128i a[8], b[8], c[8];
    for (int k = 0; k < 4; ++k) {
        const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[2 * k] + at));
        const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[2 * k + 1] + at));
        a[2 * k] = _mm_unpacklo_epi8(r0, r1);
        a[2 * k + 1] = _mm_unpackhi_epi8(r0, r1);
    }
    // a[2k + h]: pixels 8h..8h+7, planes 2k, 2k+1.
    for (int half = 0; half < 2; ++half)
        for (int q = 0; q < 2; ++q) {
            const __m128i lo = a[4 * q + half], hi = a[4 * q + 2 + half];
            b[4 * q + 2 * half] = _mm_unpacklo_epi16(lo, hi);
            b[4 * q + 2 * half + 1] = _mm_unpackhi_epi16(lo, hi);
        }
    // b[4q + j]: pixels 4j..4j+3, planes 4q..4q+3.
    for (int j = 0; j < 4; ++j) {
        c[2 * j] = _mm_unpacklo_epi32(b[j], b[4 + j]);
        c[2 * j + 1] = _mm_unpackhi_epi32(b[j], b[4 + j]);
    }
    // c[m]: pixels 2m, 2m+1, eight planes each.
    const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi8(-1);
    const __m128i neverHigh = _mm_set1_epi8(char(uint16_t(kNeverValue) >> 8));
    const __m128i alwaysHigh = _mm_set1_epi8(char(uint16_t(kAlwaysValue) >> 8));
    const __m128i k255 = _mm_set1_epi16(255);
    for (int m = 0; m < 8; ++m) {
        const __m128i never = _mm_cmpeq_epi8(c[m], zero), always = _mm_cmpeq_epi8(c[m], full);
        const __m128i high =
            _mm_or_si128(_mm_and_si128(never, neverHigh), _mm_and_si128(always, alwaysHigh));
        const __m128i kept = _mm_andnot_si128(_mm_or_si128(never, always), full);
        for (int h = 0; h < 2; ++h) {
            const int i = 2 * m + h;
            px.value[i] = h ? _mm_unpackhi_epi8(c[m], high) : _mm_unpacklo_epi8(c[m], high);
            px.keep[i] = h ? _mm_unpackhi_epi8(kept, kept) : _mm_unpacklo_epi8(kept, kept);
            px.keep255[i] = _mm_and_si128(px.keep[i], k255);
        }
    }
}

// Error carried along the row: to the next pixel, and the two partial sums
// of the next row's cells at and after the current pixel.
struct Carry {
    __m128i ahead = _mm_setzero_si128();
    __m128i at = _mm_setzero_si128();
    __m128i after = _mm_setzero_si128();
};

// One pixel of every plane; err points at its error cell.  Returns the dot
// mask (all ones where a dot is laid).
template <bool Forward>
inline __m128i diffusePixel(__m128i value, __m128i keep, __m128i keep255, __m128i *err, Carry &c)
{
    constexpr int dir = Forward ? 1 : -1;
    // Only the error from the previous pixel is on the chain from pixel to
    // pixel; the rest is ready beforehand.
    const __m128i base = _mm_add_epi16(value, _mm_loadu_si128(err));
    const __m128i limit = _mm_sub_epi16(_mm_set1_epi16(127), base);
    const __m128i dot = _mm_cmpgt_epi16(c.ahead, limit); // base + ahead >= 128
    const __m128i t = _mm_add_epi16(base, c.ahead);
    const __m128i e = _mm_sub_epi16(_mm_and_si128(t, keep), _mm_and_si128(dot, keep255));
    // Shares are truncated toward zero: negative products (every product
    // has the sign of e) get 15 added before the shift.  |e| stays far
    // below 4096, so the top four bits of e are 15 exactly when it is
    // negative.
    const __m128i round = _mm_srli_epi16(e, 12);
    const __m128i e7 = _mm_sub_epi16(_mm_slli_epi16(e, 3), e);
    c.ahead = _mm_srai_epi16(_mm_add_epi16(e7, round), 4);
    const __m128i e2 = _mm_add_epi16(e, e);
    const __m128i e3r = _mm_add_epi16(_mm_add_epi16(e, round), e2);
    const __m128i behind = _mm_srai_epi16(e3r, 4);
    const __m128i below = _mm_srai_epi16(_mm_add_epi16(e3r, e2), 4);
    _mm_storeu_si128(err - dir, _mm_add_epi16(c.at, behind));
    c.at = _mm_add_epi16(c.after, below);
    c.after = _mm_sub_epi16(_mm_sub_epi16(e, c.ahead), _mm_add_epi16(behind, below));
    return dot;
}

// Store 16 dot bits of each plane (lane p of word, the first pixel of the
// group in the top bit, or in the bottom bit when reversed) as bytes 2g and
// 2g + 1 of plane row p.
template <bool Reversed>
void storeWords(__m128i word, int planes, uint8_t *strip, uint32_t bytesPerRow, uint32_t g)
{
    alignas(16) uint16_t lane[kLanes];
    _mm_store_si128(reinterpret_cast<__m128i *>(lane), word);
    for (int p = 0; p < planes; ++p) {
        uint8_t *out = strip + size_t(p) * bytesPerRow + 2 * g;
        if (Reversed) {
            out[0] = kReversed[lane[p] & 0xff];
            out[1] = kReversed[lane[p] >> 8];
        } else {
            out[0] = uint8_t(lane[p] >> 8);
            out[1] = uint8_t(lane[p]);
        }
    }
}

// One row of every plane at once, from eight plane rows of pixelWidth ink
// values.  err holds pixelWidth * Depth + 2 lane vectors (the row's error at
// x + 1) and is replaced by the error for the next row.
template <bool Forward, int Depth>
void diffuseLanes(const uint8_t *const *rows, uint32_t pixelWidth, __m128i *err, int planes,
                  uint8_t *strip, uint32_t bytesPerRow)
{
    Carry carry;
    PixelLanes px;
    const uint32_t blocks = pixelWidth / 16;
    for (uint32_t n = 0; n < blocks; ++n) {
        const uint32_t block = Forward ? n : blocks - 1 - n;
        interleave16(rows, 16 * block, px);
        for (int k = 0; k < Depth; ++k) {
            const uint32_t g = block * Depth + (Forward ? k : Depth - 1 - k);
            __m128i word = _mm_setzero_si128();
            for (int i = 0; i < 16; ++i) {
                const int bit = Forward ? i : 15 - i;
                const int j = (16 * (g - block * Depth) + bit) / Depth; // pixel in the block
                const __m128i dot = diffusePixel<Forward>(px.value[j], px.keep[j], px.keep255[j],
                                                          err + 16 * g + bit + 1, carry);
                word = _mm_sub_epi16(_mm_add_epi16(word, word), dot);
            }
            storeWords<!Forward>(word, planes, strip, bytesPerRow, g);
        }
    }
    if (blocks)
        _mm_storeu_si128(err + (Forward ? pixelWidth * Depth - 1 : 0) + 1, carry.at);
}

// Ordered dither of one plane row, 16 bits per compare.
void ditherPlaneSse2(const uint8_t *src, int depth, uint32_t bits, const uint8_t *threshold,
                     uint8_t *out)
{
    const __m128i flip = _mm_set1_epi8(char(0x80)); // unsigned compare through signed
    const __m128i limit =
        _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(threshold)), flip);
    for (uint32_t x = 0; x < bits; x += 16) {
        __m128i v;
        if (depth == 1) {
            v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + x));
        } else {
            v = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(src + x / 2));
            v = _mm_unpacklo_epi8(v, v);
        }
        const unsigned mask =
            unsigned(_mm_movemask_epi8(_mm_cmpgt_epi8(_mm_xor_si128(v, flip), limit)));
        out[x / 8] = kReversed[mask & 0xff];
        out[x / 8 + 1] = kReversed[mask >> 8];
    }
}

#endif

} // namespace

namespace detail {

void forcePortableHalftone(bool portable)
{
    forcePortable = portable;
}

bool hasVectorHalftone()
{
#ifdef FCHOST_HALFTONE_SSE2
    return true;
#else
    return false;
#endif
}

} // namespace detail

struct PageHalftoner::Impl {
    JobSettings job;
    int depth = 1;
    uint32_t pixelWidth = 0;
    uint32_t bits = 0; // bits per plane row
    uint32_t bytesPerRow = 0;
    int inkRows = 0;
    uint32_t y = 0;
    bool vector = false;
    std::vector<uint8_t> padded; // ink rows shorter than pixelWidth, zero-filled
    std::vector<int> planeErr;   // portable: bits + 2 errors per plane
#ifdef FCHOST_HALFTONE_SSE2
    std::vector<LaneVector> laneErr; // bits + 2 lane vectors of error
    static __m128i *lanes(std::vector<LaneVector> &v)
    {
        return reinterpret_cast<__m128i *>(v.data());
    }
#endif

    // Row r of ink, pixelWidth values long.
    const uint8_t *source(const uint8_t *ink, uint32_t pixels, int r)
    {
        if (pixels >= pixelWidth)
            return ink;
        uint8_t *row = padded.data() + size_t(r) * pixelWidth;
        std::copy(ink, ink + pixels, row);
        std::fill(row + pixels, row + pixelWidth, 0);
        return row;
    }

    void clearErrors()
    {
        std::fill(planeErr.begin(), planeErr.end(), 0);
#ifdef FCHOST_HALFTONE_SSE2
        std::fill(laneErr.begin(), laneErr.end(), LaneVector{});
#endif
    }

    void diffuse(const uint8_t *const *src, uint8_t *strip)
    {
        const bool forward = (y & 1) == 0;
#ifdef FCHOST_HALFTONE_SSE2
        if (vector) {
            const uint8_t *rows[kLanes];
            for (int r = 0; r < kLanes; ++r)
                rows[r] = r < inkRows ? src[r] : padded.data() + size_t(inkRows) * pixelWidth;
            __m128i *e = lanes(laneErr);
            if (forward && depth == 1)
                diffuseLanes<true, 1>(rows, pixelWidth, e, inkRows, strip, bytesPerRow);
            else if (forward)
                diffuseLanes<true, 2>(rows, pixelWidth, e, inkRows, strip, bytesPerRow);
            else if (depth == 1)
                diffuseLanes<false, 1>(rows, pixelWidth, e, inkRows, strip, bytesPerRow);
            else
                diffuseLanes<false, 2>(rows, pixelWidth, e, inkRows, strip, bytesPerRow);
            return;
        }
#endif
        for (int r = 0; r < inkRows; ++r)
            diffusePlane(src[r], depth - 1, bits, forward, planeErr.data() + size_t(r) * (bits + 2),
                         strip + size_t(r) * bytesPerRow);
    }

    void dither(const uint8_t *const *src, uint8_t *strip)
    {
        const uint8_t *threshold = thresholds()[y & 15].data();
        for (int r = 0; r < inkRows; ++r) {
            uint8_t *out = strip + size_t(r) * bytesPerRow;
#ifdef FCHOST_HALFTONE_SSE2
            if (vector) {
                ditherPlaneSse2(src[r], depth, bits, threshold, out);
                continue;
            }
#endif
            ditherPlane(src[r], depth - 1, bits, threshold, out);
        }
    }
};

PageHalftoner::PageHalftoner(const JobSettings &job) : impl_(std::make_unique<Impl>())
{
    if (job.planes < 1 || job.planes > 6)
        throw Error("cannot halftone " + std::to_string(job.planes) + " planes");
    Impl &m = *impl_;
    m.job = job;
    m.depth = dataDepth(job.quality);
    m.pixelWidth = paddedWidth(job.width);
    m.bits = m.pixelWidth * m.depth;
    m.bytesPerRow = m.bits / 8;
    m.inkRows = job.planes;
    m.vector = detail::hasVectorHalftone() && !forcePortable;
    // One padded row per plane, and (for the lanes of absent planes) one
    // that stays zero.
    m.padded.assign(size_t(m.inkRows + 1) * m.pixelWidth, 0);
    const bool diffusion = job.halftone == Halftone::ErrorDiffusion;
#ifdef FCHOST_HALFTONE_SSE2
    if (diffusion && m.vector) {
        m.laneErr.assign(size_t(m.bits) + 2, LaneVector{});
    }
#endif
    if (diffusion && !m.vector)
        m.planeErr.assign(size_t(m.inkRows) * (m.bits + 2), 0);
}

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
    const uint8_t *src[6];
    for (int r = 0; r < m.inkRows; ++r)
        src[r] = m.source(ink[r], pixels, r);
    if (m.job.halftone == Halftone::Ordered)
        m.dither(src, strip);
    else
        m.diffuse(src, strip);
    ++m.y;
}

void PageHalftoner::reset()
{
    Impl &m = *impl_;
    m.y = 0;
    m.clearErrors();
}

PlaneSet halftoneImage(const Image &img, const JobSettings &job)
{
    validate(job);
    const uint32_t pixelWidth = paddedWidth(job.width);
    const uint32_t count = std::min(img.width, job.width);
    PlaneSet set(job.planes, img.height, pixelWidth * dataDepth(job.quality));
    PageHalftoner halftoner(job);
    const Separator separator(job, img.iccProfile);
    std::vector<uint8_t> inkBytes(size_t(job.planes) * pixelWidth);
    std::vector<uint8_t *> ink(job.planes);
    for (int p = 0; p < job.planes; ++p)
        ink[p] = inkBytes.data() + size_t(p) * pixelWidth;
    std::vector<uint8_t> strip(halftoner.stripBytes());
    for (uint32_t y = 0; y < img.height; ++y) {
        separator.separateRow(img.row(y), img.channels, count, ink.data());
        halftoner.halftoneRow(ink.data(), count, strip.data());
        set.storeStrip(y, strip.data());
    }
    return set;
}

} // namespace fchost
