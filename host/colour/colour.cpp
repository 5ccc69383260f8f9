// The default printer model and colour arithmetic (sRGB, XYZ, CIELAB).
#include "colour.h"

#include <array>
#include <cmath>

namespace fchost {

namespace {

constexpr double kWhite[3] = {0.95047, 1.0, 1.08883}; // D65

double labF(double t)
{
    // The two branches meet at t = e, where both give 6/29, so there is no step. At t = 0 the
    // linear one gives 16/116, which makes L exactly 0.
    constexpr double e = 216.0 / 24389.0, k = 24389.0 / 27.0;
    return t > e ? std::cbrt(t) : (k * t + 16.0) / 116.0;
}

} // namespace

bool isLightInk(int planeCount, int plane)
{
    return planeCount == 6 && plane >= 3;
}

unsigned inkBands(int planeCount, int plane)
{
    if (planeCount == 1 || (planeCount == 4 && plane == 3))
        return 7;
    // The remainder folds light inks onto their dark ones: plane 4 of six gives bit 1, as plane 1
    // does.
    return 1u << (plane % 3);
}

double PrinterModel::transmittance(int planeCount, int plane) const
{
    // With the defaults a light ink has density 0.5 and passes about 0.316, a dark one about
    // 0.032.
    const double d = isLightInk(planeCount, plane) ? density * lightRatio : density;
    return std::pow(10.0, -d);
}

double srgbToLinear(double v)
{
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double linearToSrgb(double v)
{
    // Negative input, which xyzToLinearRgb can produce, ends at 0; values above 1 are not clamped.
    if (v <= 0)
        return 0;
    return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

const float *srgbDecodeTable()
{
    // Built on the first call and kept until the program ends, so callers may hold the pointer.
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; ++i)
            t[i] = float(srgbToLinear(i / 255.0));
        return t;
    }();
    return table.data();
}

Xyz linearRgbToXyz(double r, double g, double b)
{
    // Each row sums to its kWhite entry, so equal r, g and b come out neutral in xyzToLab.
    return {0.4124564 * r + 0.3575761 * g + 0.1804375 * b,
            0.2126729 * r + 0.7151522 * g + 0.0721750 * b,
            0.0193339 * r + 0.1191920 * g + 0.9503041 * b};
}

void xyzToLinearRgb(const Xyz &c, double rgb[3])
{
    rgb[0] = 3.2404542 * c.x - 1.5371385 * c.y - 0.4985314 * c.z;
    rgb[1] = -0.9692660 * c.x + 1.8760108 * c.y + 0.0415560 * c.z;
    rgb[2] = 0.0556434 * c.x - 0.2040259 * c.y + 1.0572252 * c.z;
}

Lab xyzToLab(const Xyz &c)
{
    const double fx = labF(c.x / kWhite[0]), fy = labF(c.y / kWhite[1]), fz = labF(c.z / kWhite[2]);
    return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

Lab linearRgbToLab(double r, double g, double b)
{
    return xyzToLab(linearRgbToXyz(r, g, b));
}

double deltaE76(const Lab &p, const Lab &q)
{
    const double dl = p.l - q.l, da = p.a - q.a, db = p.b - q.b;
    return std::sqrt(dl * dl + da * da + db * db);
}

} // namespace fchost
