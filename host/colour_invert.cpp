// Inverting the printer model: the ink coverage that prints a colour.
//
// In each third of the spectrum the print reflects the product, over the
// inks absorbing there, of (1 - a (1 - T)) for coverage a and full-dot
// transmittance T.  A colour's target reflectance per third is its linear
// sRGB value; the grey component is the lightest third, which black can
// carry for all three at once.
#include "colour_separation.h"

#include <algorithm>
#include <cmath>

namespace fchost::colour {
namespace {

double clamp01(double v)
{
    return std::clamp(v, 0.0, 1.0);
}

// Coverage of an ink with absorption alpha (1 - T) that leaves factor f.
double coverFor(double f, double alpha)
{
    return clamp01((1.0 - f) / alpha);
}

double total(const Coverage &c, int planes)
{
    double t = 0;
    for (int p = 0; p < planes; ++p)
        t += c[size_t(p)];
    return t;
}

// The factor black leaves in every third for a grey of factor grey: none
// up to the black start, then rising in density to a full black dot at the
// black ink's own density.
double blackFactor(const InkModel &m, double grey, double tBlack)
{
    const double dMax = -std::log10(tBlack);
    const double d = -std::log10(std::max(grey, 1e-6));
    if (d <= m.blackStart)
        return 1.0;
    if (d >= dMax)
        return tBlack;
    const double dk = (d - m.blackStart) / (dMax - m.blackStart) * dMax;
    return std::pow(10.0, -dk);
}

// Six planes: a dark and a light ink of one colour are laid apart until
// together they cover the paper, then only the excess overlaps:
//   apart (d + l <= 1):  f = 1 - d (1 - Td) - l (1 - Tl)
//   overlapping:         f = (1 - l) Td + (1 - d) Tl + (d + l - 1) Td Tl
// and the dots' spread moves that towards random overlap by pairOverlap.
double pairFactor(double d, double l, double tDark, double tLight, double overlap)
{
    const double both = std::max(0.0, d + l - 1.0);
    const double apart =
        (1.0 - d - l + both) + (d - both) * tDark + (l - both) * tLight + both * tDark * tLight;
    const double random = (1.0 - d * (1.0 - tDark)) * (1.0 - l * (1.0 - tLight));
    return apart + overlap * (random - apart);
}

// The dark coverage that leaves factor f beside light coverage l.  The
// factor is linear in d on either side of d = 1 - l, so each side solves
// exactly.
double darkBeside(double f, double l, double tDark, double tLight, double overlap)
{
    const double kink = std::clamp(1.0 - l, 0.0, 1.0);
    const auto at = [&](double d) { return pairFactor(d, l, tDark, tLight, overlap); };
    const double f0 = at(0.0), fk = at(kink), f1 = at(1.0);
    if (f >= f0)
        return 0.0;
    if (f <= f1)
        return 1.0;
    if (f >= fk)
        return fk < f0 ? kink * (f0 - f) / (f0 - fk) : 0.0;
    return kink + (1.0 - kink) * (fk - f) / (fk - f1);
}

// The split: light ink alone up to 80 % of its coverage; past that it
// fades as dark ink rises, reaching none where dark ink alone gives f.
void splitLightDark(double f, double tDark, double tLight, double overlap, double &dark,
                    double &light)
{
    constexpr double kLightPeak = 0.8;
    const double aDark = 1.0 - tDark, aLight = 1.0 - tLight;
    const double t = 1.0 - f; // absorbed
    const double t1 = kLightPeak * aLight;
    if (t <= t1) {
        dark = 0;
        light = coverFor(f, aLight);
        return;
    }
    light = t >= aDark ? 0.0 : kLightPeak * (aDark - t) / (aDark - t1);
    dark = darkBeside(f, light, tDark, tLight, overlap);
}

Coverage sixPlanes(const InkModel &m, const double f[3])
{
    const double tDark = m.printer.transmittance(6, 0), tLight = m.printer.transmittance(6, 3);
    // share 1: light ink as the split has it; 0: dark ink alone, the least
    // ink for the colour.
    const auto split = [&](double share) {
        Coverage c{};
        for (int b = 0; b < 3; ++b) {
            double dark, light;
            splitLightDark(f[b], tDark, tLight, m.pairOverlap, dark, light);
            light *= share;
            c[size_t(b) + 3] = light;
            c[size_t(b)] = darkBeside(f[b], light, tDark, tLight, m.pairOverlap);
        }
        return c;
    };
    Coverage c = split(1.0);
    if (total(c, 6) <= m.inkLimit)
        return c;
    // Over the limit: less light ink, dark ink in its place.
    double lo = 0, hi = 1;
    for (int i = 0; i < 24; ++i) {
        const double s = (lo + hi) / 2;
        (total(split(s), 6) <= m.inkLimit ? lo : hi) = s;
    }
    c = split(lo);
    limitInk(m, c);
    return c;
}

// Four planes: colours under a black factor q.
Coverage underBlack(const double f[3], double q, double aColour, double aBlack)
{
    Coverage c{};
    for (int b = 0; b < 3; ++b)
        c[size_t(b)] = coverFor(f[b] / q, aColour);
    c[3] = coverFor(q, aBlack);
    return c;
}

Coverage fourPlanes(const InkModel &m, const double f[3])
{
    const double tBlack = m.printer.transmittance(4, 3);
    const double aColour = 1.0 - m.printer.transmittance(4, 0), aBlack = 1.0 - tBlack;
    const double grey = std::max({f[0], f[1], f[2]});
    const double q = blackFactor(m, grey, tBlack);
    Coverage c = underBlack(f, q, aColour, aBlack);
    if (total(c, 4) <= m.inkLimit)
        return c;
    // Over the limit: more black (up to the whole grey component) where it
    // saves ink, then the colours cut back.
    const double qFull = std::max(grey, tBlack);
    Coverage best = c;
    for (int i = 1; i <= 32; ++i) {
        const Coverage t = underBlack(f, q + (qFull - q) * i / 32.0, aColour, aBlack);
        if (total(t, 4) < total(best, 4))
            best = t;
        if (total(t, 4) <= m.inkLimit)
            return t;
    }
    limitInk(m, best);
    return best;
}

} // namespace

void limitInk(const InkModel &m, Coverage &c)
{
    const bool hasBlack = m.planes == 4;
    const int colours = m.planes == 1 ? 0 : 3;
    double sum = 0;
    for (int p = 0; p < colours; ++p)
        sum += c[size_t(p)];
    if (m.planes == 6)
        for (int p = 3; p < 6; ++p)
            sum += c[size_t(p)];
    const double room = m.inkLimit - (hasBlack ? c[3] : 0.0);
    if (sum <= room || sum <= 0)
        return;
    // Just under the limit, so amounts at it all round the same way.
    const double s = std::max(0.0, room - 1e-6) / sum;
    for (int p = 0; p < colours; ++p)
        c[size_t(p)] *= s;
    if (m.planes == 6)
        for (int p = 3; p < 6; ++p)
            c[size_t(p)] *= s;
}

Coverage coverageForColour(const InkModel &m, const double rgb[3])
{
    const double tMin = 1e-6;
    double f[3];
    for (int b = 0; b < 3; ++b)
        f[b] = std::clamp(rgb[b], tMin, 1.0);
    Coverage c{};
    switch (m.planes) {
    case 1: {
        const double y = 0.2126729 * f[0] + 0.7151522 * f[1] + 0.0721750 * f[2];
        c[0] = coverFor(y, 1.0 - m.printer.transmittance(1, 0));
        return c;
    }
    case 4: return fourPlanes(m, f);
    case 6: return sixPlanes(m, f);
    default:
        for (int b = 0; b < 3; ++b)
            c[size_t(b)] = coverFor(f[b], 1.0 - m.printer.transmittance(3, b));
        limitInk(m, c);
        return c;
    }
}

Coverage coverageForInks(const InkModel &m, const double inks[4], bool hasBlack)
{
    const double k = hasBlack ? clamp01(inks[3]) : 0.0;
    Coverage c{};
    switch (m.planes) {
    case 1: {
        // The gray the colours make, in black.
        const double a = 1.0 - m.printer.transmittance(1, 0);
        double f[3];
        for (int b = 0; b < 3; ++b)
            f[b] = 1.0 - clamp01(inks[b]) * a;
        const double y = 0.2126729 * f[0] + 0.7151522 * f[1] + 0.0721750 * f[2];
        c[0] = std::max(k, coverFor(y, a));
        return c;
    }
    case 4:
        for (int b = 0; b < 3; ++b)
            c[size_t(b)] = clamp01(inks[b]);
        c[3] = k;
        limitInk(m, c);
        return c;
    case 6: {
        const double tDark = m.printer.transmittance(6, 0);
        const double tLight = m.printer.transmittance(6, 3);
        for (int b = 0; b < 3; ++b)
            splitLightDark(1.0 - std::max(clamp01(inks[b]), k) * (1.0 - tDark), tDark, tLight,
                           m.pairOverlap, c[size_t(b)], c[size_t(b) + 3]);
        limitInk(m, c);
        return c;
    }
    default:
        for (int b = 0; b < 3; ++b)
            c[size_t(b)] = std::max(clamp01(inks[b]), k);
        limitInk(m, c);
        return c;
    }
}

double ToneCurves::apply(int plane, double coverage) const
{
    coverage = clamp01(coverage);
    if (curves.empty())
        return 255.0 * coverage;
    const std::array<float, 4096> &t = curves[size_t(plane)];
    const double x = coverage * 4095.0;
    const int i = std::min(4094, int(x));
    return t[size_t(i)] + (t[size_t(i) + 1] - t[size_t(i)]) * (x - i);
}

} // namespace fchost::colour
