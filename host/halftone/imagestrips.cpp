// Image rows separated and halftoned one at a time, as halftoneImage does
// for a whole image.
#include "fchost_halftone.h"

#include <algorithm>

namespace fchost {
namespace {

// The settings, checked before any part of the page is made.
const JobSettings &checked(const JobSettings &job)
{
    validate(job);
    return job;
}

} // namespace

ImageStrips::ImageStrips(const JobSettings &job, uint32_t imageWidth, int channels,
                         const std::vector<uint8_t> &iccProfile)
    : channels_(channels), count_(std::min(imageWidth, job.width)), halftoner_(checked(job)),
      separator_(job, iccProfile)
{
    const uint32_t pixelWidth = paddedWidth(job.width);
    inkBytes_.resize(size_t(job.planes) * pixelWidth);
    ink_.resize(size_t(job.planes));
    for (int p = 0; p < job.planes; ++p)
        ink_[size_t(p)] = inkBytes_.data() + size_t(p) * pixelWidth;
    strip_.resize(halftoner_.stripBytes());
}

ImageStrips::~ImageStrips() = default;

const uint8_t *ImageStrips::convert(const uint8_t *row)
{
    separator_.separateRow(row, channels_, count_, ink_.data());
    halftoner_.halftoneRow(ink_.data(), count_, strip_.data());
    return strip_.data();
}

} // namespace fchost
