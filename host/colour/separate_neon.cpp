// Device CMYK to plane rows with NEON (AArch64), sixteen pixels at a time:
// a four-way load takes the pixels' bytes apart by ink, and their 16-bit
// sums against the ink limit mark the pixels the separator must take on
// itself.
#include "separate_kernels.h"

#if defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>

#include <cstddef>

namespace fchost::detail {

uint32_t splitCmykNeon(const CmykRun &run, uint16_t *over)
{
    // Locals: the stores below may alias anything in memory.
    uint8_t *const c = run.ink[0], *const m = run.ink[1], *const y = run.ink[2],
                   *const k = run.ink[3];
    const uint16x8_t limit = vdupq_n_u16(uint16_t(run.limit));
    static const uint8_t kBit[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x16_t bit = vld1q_u8(kBit);
    const uint32_t groups = run.count / kCmykGroup;
    for (uint32_t g = 0; g < groups; ++g) {
        const uint32_t x = g * kCmykGroup;
        const uint8x16x4_t v = vld4q_u8(run.px + std::size_t(x) * 4);
        vst1q_u8(c + x, v.val[0]);
        vst1q_u8(m + x, v.val[1]);
        vst1q_u8(y + x, v.val[2]);
        vst1q_u8(k + x, v.val[3]);
        const uint16x8_t lo = vaddq_u16(vaddl_u8(vget_low_u8(v.val[0]), vget_low_u8(v.val[1])),
                                        vaddl_u8(vget_low_u8(v.val[2]), vget_low_u8(v.val[3])));
        const uint16x8_t hi =
            vaddq_u16(vaddl_high_u8(v.val[0], v.val[1]), vaddl_high_u8(v.val[2], v.val[3]));
        const uint8x16_t above =
            vcombine_u8(vmovn_u16(vcgtq_u16(lo, limit)), vmovn_u16(vcgtq_u16(hi, limit)));
        // First pixel in bit 0.
        const uint8x16_t bits = vandq_u8(above, bit);
        over[g] = uint16_t(vaddv_u8(vget_low_u8(bits)) | vaddv_u8(vget_high_u8(bits)) << 8);
    }
    return groups * kCmykGroup;
}

} // namespace fchost::detail

#else

namespace fchost::detail {

uint32_t splitCmykNeon(const CmykRun &, uint16_t *)
{
    return 0;
}

} // namespace fchost::detail

#endif
