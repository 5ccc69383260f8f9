// Halftoning, one page at a time: ordered dither against blue-noise masks,
// or serpentine error diffusion whose threshold is modulated by the same
// masks.  Ink 0 never prints and ink 255 always does, whatever error has
// come their way, so paper stays clean and solid edges stay sharp.
//
// The planes of a pixel are halftoned together: along each chain of planes
// (see halftone_kernels.h) a plane's thresholds are turned so that its dots
// go first into the cells the planes before it left empty; the two chains
// (cyan, magenta, yellow; black or the light inks) have unrelated masks.
//
// This file holds the page's state; the row kernels are in halftone_*.cpp.
#include "fchost_halftone.h"
#include "halftone_kernels.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace fchost {

struct PageHalftoner::Impl {
    JobSettings job;
    const halftone::Kernels *kernels = nullptr;
    halftone::Row row;
    int depth = 1;
    uint32_t pixelWidth = 0;
    uint32_t bits = 0; // bits per plane row
    uint32_t bytesPerRow = 0;
    uint32_t y = 0;
    std::vector<uint8_t> expanded; // ink rows at bit resolution, when the caller's are not
    std::vector<uint8_t> limit;    // error diffusion limits, bits per plane
    std::vector<int16_t> err;      // error diffusion: errorCells(bits) cells
    bool errClear = true;          // err all 0 (as after a row without ink)

    // Row p of ink at bit resolution, bits values long.
    const uint8_t *source(const uint8_t *ink, uint32_t pixels, int p)
    {
        if (depth == 1 && pixels >= pixelWidth)
            return ink;
        uint8_t *out = expanded.data() + size_t(p) * bits;
        const uint32_t count = std::min(pixels, pixelWidth);
        if (depth == 1)
            std::copy(ink, ink + count, out);
        else
            kernels->widen(ink, count, out);
        std::fill(out + size_t(count) * depth, out + bits, 0);
        return out;
    }

    void halftone(uint8_t *strip)
    {
        const halftone::MaskSet &m = halftone::masks();
        for (int k = 0; k < 2; ++k)
            row.maskRow[k] = m.mask[k][y % halftone::kMaskSide];
        if (job.halftone == Halftone::Ordered) {
            kernels->order(row, strip, bytesPerRow);
            return;
        }
        uint8_t *limits[halftone::kMaxPlanes];
        for (int p = 0; p < row.planes; ++p)
            limits[p] = limit.data() + size_t(p) * bits;
        kernels->limits(row, limits);
        kernels->diffuse(row, limits, (y & 1) == 0, err.data(), strip, bytesPerRow);
        errClear = false;
    }
};

PageHalftoner::PageHalftoner(const JobSettings &job) : impl_(std::make_unique<Impl>())
{
    if (job.planes != 1 && job.planes != 3 && job.planes != 4 && job.planes != 6)
        throw Error("cannot halftone " + std::to_string(job.planes) + " planes");
    Impl &m = *impl_;
    m.job = job;
    m.kernels = &halftone::chosenKernels();
    m.depth = dataDepth(job.quality);
    m.pixelWidth = paddedWidth(job.width);
    m.bits = m.pixelWidth * m.depth;
    m.bytesPerRow = m.bits / 8;
    m.row.planes = job.planes;
    m.row.bits = m.bits;
    m.expanded.assign(size_t(job.planes) * m.bits, 0);
    halftone::masks(); // made now rather than in the first row
    if (job.halftone == Halftone::ErrorDiffusion) {
        m.limit.assign(size_t(job.planes) * m.bits, 0);
        m.err.assign(halftone::errorCells(m.bits) * halftone::kLanes, 0);
    }
}

PageHalftoner::~PageHalftoner() = default;

int PageHalftoner::inkRows() const
{
    return impl_->job.planes;
}

size_t PageHalftoner::stripBytes() const
{
    return size_t(impl_->job.planes) * impl_->bytesPerRow;
}

namespace {

// Whether the 32 bytes from p are all 0.
inline bool blank32(const uint8_t *p)
{
    uint64_t w[4];
    std::memcpy(w, p, sizeof w);
    return (w[0] | w[1] | w[2] | w[3]) == 0;
}

// The first of count bytes from p that is not 0; count when all are.
uint32_t firstInk(const uint8_t *p, uint32_t count)
{
    uint32_t i = 0;
    while (i + 32 <= count && blank32(p + i))
        i += 32;
    while (i < count && !p[i])
        ++i;
    return i;
}

} // namespace

void PageHalftoner::halftoneRow(const uint8_t *const *ink, uint32_t pixels, uint8_t *strip)
{
    Impl &m = *impl_;
    // A row without ink lays no dot in either mode, and in error diffusion
    // leaves no error behind (ink 0 drops the error it meets).
    const uint32_t count = std::min(pixels, m.pixelWidth);
    bool blank = true;
    for (int p = 0; p < m.job.planes && blank; ++p)
        blank = firstInk(ink[p], count) == count;
    if (blank) {
        std::memset(strip, 0, stripBytes());
        if (!m.errClear)
            std::fill(m.err.begin(), m.err.end(), int16_t(0));
        m.errClear = true;
        ++m.y;
        return;
    }
    for (int p = 0; p < m.job.planes; ++p)
        m.row.value[p] = m.source(ink[p], pixels, p);
    m.halftone(strip);
    ++m.y;
}

void PageHalftoner::reset()
{
    Impl &m = *impl_;
    m.y = 0;
    std::fill(m.err.begin(), m.err.end(), 0);
    m.errClear = true;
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
