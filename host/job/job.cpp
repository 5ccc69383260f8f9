// Job settings: widths, data depth, pass counts and their checks.
#include "fchost_job.h"

#include "fc_limits.h"

#include <algorithm>

namespace fchost {

// Derives row sizes, pass counts and limits from the job settings and refuses settings outside
// them. The limits come from the formatter library, so the host follows the same numbers. Widths
// count in padded form, rounded up to 16 pixels, both for the size of a row and in the checks.
// validate must pass before the settings are narrowed into the library's smaller fields.
uint32_t paddedWidth(uint32_t width)
{
    return (width + 15) / 16 * 16;
}

int dataDepth(int quality)
{
    return int(FCDataDepth(uint8_t(quality)));
}

uint32_t bytesPerPlaneRow(const JobSettings &job)
{
    // The padding makes the division exact: 2550 pixels pad to 2560, and at depth 2 that is 640
    // bytes.
    return uint32_t(dataDepth(job.quality)) * paddedWidth(job.width) / 8;
}

int passesFor(int passClass, int quality)
{
    // Without this test the casts would wrap, and class 256 would be treated as class 0.
    if (passClass < 0 || passClass > 255 || quality < 0 || quality > 255)
        return 1;
    return 1 << FCPassMode(uint8_t(passClass), uint8_t(quality));
}

int32_t maxLeftOffset(const JobSettings &job)
{
    // 65520 is the largest multiple of 16 that fits in 16 bits; a wider value would wrap to a
    // small one.
    return FCMaxLeftOffset(uint8_t(job.planes), uint8_t(job.quality),
                           uint16_t(std::min<uint32_t>(paddedWidth(job.width), 65520)),
                           job.feed ? 1 : 0);
}

uint32_t maxPageRows(const JobSettings &job)
{
    return FCMaxPageRows(job.top);
}

void validate(const JobSettings &job)
{
    // Planes and quality come first because the width and offset limits below are looked up with
    // them.
    if (job.planes != 1 && job.planes != 3 && job.planes != 4 && job.planes != 6)
        throw Error("planes must be 1, 3, 4 or 6, not " + std::to_string(job.planes));
    if (job.quality != 0 && job.quality != 2 && job.quality != 4)
        throw Error("quality must be 0, 2 or 4, not " + std::to_string(job.quality));
    if (job.passClass < 0 || job.passClass > 5)
        throw Error("pass class must be 0 to 5, not " + std::to_string(job.passClass));
    if (job.top > kMaxAdvanceRows)
        throw Error("top offset must be at most " + std::to_string(kMaxAdvanceRows) +
                    " rows, not " + std::to_string(job.top));
    if (job.width == 0)
        throw Error("width must be at least 1 pixel");
    const uint32_t widest = FCMaxPixelWidth(uint8_t(job.planes), uint8_t(job.quality));
    if (paddedWidth(job.width) > widest)
        throw Error("width " + std::to_string(job.width) + " pixels is too wide for " +
                    std::to_string(job.planes) + " planes at quality " +
                    std::to_string(job.quality) + ": the widest allowed is " +
                    std::to_string(widest) + " pixels");
    // The last printer column of every swath, colour swaths' extra columns
    // included, must stay a 16-bit number.
    const int32_t most = maxLeftOffset(job);
    // The limit can be negative, when not even offset 0 fits. The comparison is therefore signed,
    // and the message shows 0 instead.
    if (int32_t{job.left} > most)
        throw Error("left offset " + std::to_string(job.left) + " is too large for this width: " +
                    "at most " + std::to_string(most < 0 ? 0 : most) + " columns");
}

} // namespace fchost
