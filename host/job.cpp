// Job settings: widths, data depth, pass counts and their checks.
#include "fchost.h"

#include "fc_limits.h"

namespace fchost {

uint32_t paddedWidth(uint32_t width)
{
    // Integer division drops the remainder after adding 15, so 100 becomes 112 while 112 stays
    // 112.
    return (width + 15) / 16 * 16;
}

int dataDepth(int quality)
{
    return quality == 4 ? 2 : 1;
}

uint32_t bytesPerPlaneRow(const JobSettings &job)
{
    // The padded width is a multiple of 16, so the division by 8 is exact: 100 pixels at quality 4
    // give 2 * 112 / 8 = 28 bytes.
    return uint32_t(dataDepth(job.quality)) * paddedWidth(job.width) / 8;
}

int passesFor(int passClass, int quality)
{
    // Pass mode the formatter picks: 0 one pass, 1 two, 2 four.
    static const int kMode[6][3] = {
        // quality 0, 2, 4
        {0, 0, 0}, {1, 1, 1}, {2, 2, 1}, {2, 2, 1}, {0, 2, 1}, {0, 2, 1},
    };
    // Unknown settings count as one pass instead of throwing; the test also keeps both table
    // indexes in range.
    if (passClass < 0 || passClass > 5 || (quality != 0 && quality != 2 && quality != 4))
        return 1;
    // Quality 0, 2 or 4 halves to column 0, 1 or 2, and the mode is a power of two: class 4 at
    // quality 2 has mode 2, so 4 passes.
    return 1 << kMode[passClass][quality / 2];
}

uint32_t maxPageRows(const JobSettings &job)
{
    // The comparison comes first because the unsigned subtraction would wrap for a larger top
    // offset.
    return job.top >= kMaxAdvanceRows ? 0 : kMaxAdvanceRows - job.top;
}

void validate(const JobSettings &job)
{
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
    // Planes and quality were checked above, so narrowing them to 8 bits loses nothing.
    const uint32_t widest = FCMaxPixelWidth(uint8_t(job.planes), uint8_t(job.quality));
    if (paddedWidth(job.width) > widest)
        throw Error("width " + std::to_string(job.width) + " pixels is too wide for " +
                    std::to_string(job.planes) + " planes at quality " +
                    std::to_string(job.quality) + ": the widest allowed is " +
                    std::to_string(widest) + " pixels");
    // The last printer column of a row must stay a 16-bit number.
    const uint32_t depth = uint32_t(dataDepth(job.quality));
    const uint32_t margin = job.feed ? 0 : 65 * depth;
    // In printer columns: width 100 at quality 4 without feed spans 130 + 224 = 354, leaving a
    // left offset of at most 65181.
    const uint32_t span = margin + depth * paddedWidth(job.width);
    if (uint32_t{job.left} + span > 65535)
        throw Error("left offset " + std::to_string(job.left) + " is too large for this width: " +
                    "at most " + std::to_string(span > 65535 ? 0 : 65535 - span) + " columns");
}

const char *inkName(int planeCount, int plane)
{
    static const char *const kColour[] = {"cyan",       "magenta",       "yellow",
                                          "light-cyan", "light-magenta", "light-yellow"};
    // Plane 3 is black only among four planes; with six it falls through to light-cyan in the
    // table.
    if (planeCount == 1 || (planeCount == 4 && plane == 3))
        return "black";
    return plane >= 0 && plane < 6 ? kColour[plane] : "?";
}

} // namespace fchost
