// Device CMYK pixels to four plane rows in plain C++: the vector kernels'
// work a pixel at a time, four rows of bytes and a bit per pixel over the
// limit.
#include "separate_kernels.h"

#include <cstddef>

namespace fchost::detail {

uint32_t splitCmykPortable(const CmykRun &run, uint16_t *over)
{
    const uint32_t groups = run.count / kCmykGroup;
    for (uint32_t g = 0; g < groups; ++g) {
        uint16_t bits = 0;
        for (uint32_t i = 0; i < kCmykGroup; ++i) {
            const uint32_t x = g * kCmykGroup + i;
            const uint8_t *p = run.px + 4 * size_t(x);
            for (int c = 0; c < 4; ++c)
                run.ink[c][x] = p[c];
            bits = uint16_t(bits | unsigned(p[0] + p[1] + p[2] + p[3] > run.limit) << i);
        }
        over[g] = bits;
    }
    return groups * kCmykGroup;
}

} // namespace fchost::detail
