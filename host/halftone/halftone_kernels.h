// halftone_kernels.h - the halftoner's row kernels, shared by the portable,
// SSE2 and AVX2 code and chosen at run time in halftone_dispatch.cpp.  Every
// kernel set lays exactly the dots of the portable one.  Not part of the
// host library's API.
//
// A row reaches the kernels at bit resolution: one ink value per bit of the
// plane row (each pixel repeated in the double-resolution data mode), bits
// a multiple of 16, zero past the page's pixels.
//
// Thresholds come from two unrelated blue-noise masks.  Planes are taken in
// chains, one per mask: along a chain each plane's threshold is the mask
// less the ink of the planes before it, modulo 256, so a plane's dots go
// first into the cells the planes before it left empty.  Cyan, magenta and
// yellow form the first chain; black, or in six planes the light inks, the
// second, so they overlap the first chain's inks as often as chance has it
// (as the separation's printer model assumes of overlapping inks).
#ifndef FCHOST_HALFTONE_KERNELS_H
#define FCHOST_HALFTONE_KERNELS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace fchost::halftone {

constexpr int kMaskSide = 64;
struct MaskSet {
    uint8_t mask[2][kMaskSide][kMaskSide];
};
// From the stored void-and-cluster ranks, on first use.
const MaskSet &masks();

constexpr int kMaxPlanes = 6;
// Planes side by side in the vector error diffusion, and error cells per bit.
constexpr int kLanes = 8;

// The planes of a job in lane order: first the chain on mask 0
// (chainPlanes lanes), then the chain on mask 1.  With stackDark, error
// diffusion leaves the first chain unturned where all its inks are in the
// dark half: beside black, a dark near-neutral is less grainy with its
// colours' dots stacked (the way they would fall halftoned alone) than
// laid side by side into coloured dots and holes.
struct Layout {
    int planes;
    int chainPlanes;
    int lanePlane[kMaxPlanes];
    bool stackDark = false;
};

constexpr Layout layoutOf(int planes)
{
    switch (planes) {
    case 1: return {1, 1, {0}};
    case 3: return {3, 3, {0, 1, 2}};
    case 4: return {4, 3, {0, 1, 2, 3}, true};
    default: return {6, 3, {0, 1, 2, 3, 4, 5}};
    }
}

// Calls f.template operator()<P>() for the row's plane count: a kernel
// set's loop, one instance per plane count.
template <typename F> inline void withPlanes(int planes, F f)
{
    switch (planes) {
    case 1: f.template operator()<1>(); break;
    case 3: f.template operator()<3>(); break;
    case 4: f.template operator()<4>(); break;
    default: f.template operator()<6>(); break;
    }
}

struct Row {
    int planes = 0; // 1, 3, 4 or 6
    uint32_t bits = 0;
    const uint8_t *value[kMaxPlanes] = {};
    const uint8_t *maskRow[2] = {}; // kMaskSide thresholds of this row, per mask
};

// Error diffusion compares against the mask too, with an amplitude that
// depends on the ink: full in the lightest tones, where plain error
// diffusion waits rows for the error to build up to the first dot and then
// strings its dots into worms, falling over the quarter tones to a floor;
// in the dark half of the range only the floor (holes in a near solid come
// soon enough, and mask-placed holes are grainier than diffused ones).
// Ink m from the nearer end of the range (0..127) gets kFullAmplitude up
// to rampStart in the light half, falling linearly over 2^rampShift steps,
// and at least base + slope m / 16 (amplitudes in 256ths).
//
// The floor is what keeps the planes of two chains from locking into the
// same pattern (the separation counts on black and the light inks
// overlapping the colours by chance) and keeps diffusion's regular
// mid-tone textures from forming.  A job of one chain (one or three
// planes) has no chains to keep apart and takes half the floor of four
// planes (none at all brings the textures back); in six planes the dark
// inks take a low floor and the light inks a higher one.
constexpr int kFullAmplitude = 256;
struct Amplitude {
    int rampStart;
    int rampShift; // 0..8
    int base;
    int slope; // 16ths
};

// The amplitude of chain 0 or 1 in a job of planes.
constexpr Amplitude amplitudeOf(int planes, int chain)
{
    switch (planes) {
    case 1:
    case 3: return {12, 5, 6, 3};
    case 4: return {12, 5, 12, 5};
    default: return chain == 0 ? Amplitude{12, 5, 8, 2} : Amplitude{12, 5, 16, 5};
    }
}

// The chain (0 or 1) of plane p in a job of planes.
constexpr int chainOf(int planes, int p)
{
    const Layout layout = layoutOf(planes);
    for (int k = 0; k < planes; ++k)
        if (layout.lanePlane[k] == p)
            return k < layout.chainPlanes ? 0 : 1;
    return 0;
}

inline int amplitude(int v, const Amplitude &a)
{
    const int m = std::min(v, 255 - v);
    const int ramp = std::clamp(a.rampStart + (1 << a.rampShift) - m, 0, 1 << a.rampShift);
    const int light = v < 128 ? (kFullAmplitude * ramp) >> a.rampShift : 0;
    return std::max(light, a.base + ((m * a.slope) >> 4));
}

// The error diffusion threshold less one (0..255) for mask value r (after
// the chain's rotation) and ink v.
inline int diffusionLimit(int r, int v, const Amplitude &a)
{
    return 128 + (((r - 128) * amplitude(v, a)) >> 8);
}

// Errors are kept in 16ths of an ink step, so that the small errors of inks
// near 0 and 255 are shared out as they are instead of rounding all one
// way (which strings the rare dots or holes into lines).  A bit takes a dot
// when 16 x its ink plus its error exceeds 16 x its limit.
constexpr int kErrorScale = 16;
constexpr int kFullDot = 255 * kErrorScale;

// Ink 0 and 255 take no part in the error's chain: they enter it as values
// far outside 0..kFullDot, so the threshold decides them whatever error
// they meet (errors stay within a few thousand), and their own error is
// dropped.
constexpr int kNeverValue = -16384;
constexpr int kAlwaysValue = 16384 + kFullDot;

// A row is diffused as two halves, each a chain of its own, so that the two
// can run side by side: first the half from the row's end to the middle,
// then the half from the middle to the other end.  The halves meet at
// seamOf(bits), a multiple of 16 bits; the first holds the odd block.  The
// chain that starts at the seam takes up where a chain through the seam
// would be: it first runs over the kWarmBits bits before the seam against
// their errors from the row above (its dots and errors there dropped; long
// enough for two chains to fall into step), and
// hands the error behind its first bit to the other half's last cell.  At
// the row's ends the error ahead of the last bit and behind the first is
// dropped, and so is the error ahead of the first chain's last bit.
constexpr uint32_t kWarmBits = 64;

constexpr uint32_t seamOf(uint32_t bits)
{
    return (bits / 16 + 1) / 2 * 16;
}

// Error cells a row of bits needs in every kernel set: for each half, a
// cell per bit of the longer half and one beyond each end.
constexpr size_t errorCells(uint32_t bits)
{
    return 2 * (size_t(seamOf(bits)) + 2);
}

// The vector kernels' lanes: plane k of the row's half h in lane 4h + k
// when the halves share a register (Paired, at most four planes), else
// plane k in lane k.  Lanes holding no plane are zero.
template <int P, bool Paired> constexpr bool live(int lane)
{
    return Paired ? lane % 4 < P : lane < P;
}

// Marker over a value of at most 255 before the scaling by 16: the value
// lands at -16384 (ink 0) or -12304 (ink 255), and rel at least 12304 above
// the limit, further than any error reaches.
constexpr uint8_t kMark = 0xC0 >> 4;
constexpr int16_t kSolidValue = int16_t(uint16_t(((kMark << 8) | 255) << 4));

struct Kernels {
    // Ordered dither of every plane of the row into the strip.
    void (*order)(const Row &row, uint8_t *strip, uint32_t bytesPerRow);
    // Diffusion limits of every plane, bits bytes per plane at limit[p].
    void (*limits)(const Row &row, uint8_t *const *limit);
    // Each pixel of in repeated twice at out (count pixels).
    void (*widen)(const uint8_t *in, uint32_t count, uint8_t *out);
    // Serpentine Floyd-Steinberg of every plane against its limits, the two
    // halves of the row (see seamOf) side by side.  err holds
    // errorCells(bits) cells of kLanes errors, laid out as the kernel set
    // likes (the portable set: cell x + 1 for bit x, of kLanes errors or of
    // one in a one-plane row), and is replaced by the next row's error.
    void (*diffuse)(const Row &row, const uint8_t *const *limit, bool forward, int16_t *err,
                    uint8_t *strip, uint32_t bytesPerRow);
};

extern const Kernels kPortableKernels;
#if defined(__SSE2__)
#define FCHOST_HALFTONE_X86 1
extern const Kernels kSse2Kernels;
extern const Kernels kAvx2Kernels;
#endif
#if defined(__aarch64__) && defined(__ARM_NEON)
#define FCHOST_HALFTONE_NEON 1
extern const Kernels kNeonKernels;
#endif

// The kernel set this process runs (see halftone_dispatch.cpp).
const Kernels &chosenKernels();

} // namespace fchost::halftone

#endif /* FCHOST_HALFTONE_KERNELS_H */
