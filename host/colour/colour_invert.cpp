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

// Densities (log10 of 1 / reflectance) and back.
double densityOf(double f)
{
    return -std::log10(std::max(f, 1e-9));
}
double factorOf(double d)
{
    return std::pow(10.0, -d);
}

// A reflectance the inks can print, from one they cannot: densities up to
// `knee` below the darkest the inks reach (dMax) are kept, deeper ones roll
// off towards dMax and never reach it, so shadows keep their detail instead
// of clipping to one flat tone.
double shadowRollOff(double f, double dMax, double knee = 0.35)
{
    const double d = densityOf(f);
    const double start = dMax - knee;
    if (d <= start)
        return f;
    return factorOf(start + knee * (1.0 - std::exp(-(d - start) / knee)));
}

// The total ink a pixel gets for the total it asks for: as asked up to the
// last 30 % below the limit, then rolling off so that the most any pixel
// asks (most) reaches the limit and a darker colour always gets more ink.
double softTotal(double total, double limit, double most)
{
    const double width = std::min(0.3, limit / 4);
    const double start = limit - width;
    if (total <= start || most <= limit)
        return std::min(total, limit);
    const double x = std::min(1.0, (total - start) / (most - start));
    const double r = (most - start) / width;
    return start + width * (1.0 - std::pow(1.0 - x, r));
}

// Cut the inks [from, to) of c so that the total of the planes is `want`
// (the others as they are), taking most from the inks half there and none
// from absent and solid ones.  Cutting every ink alike would open holes in
// the solid inks of a saturated colour, which show as paper-white specks
// where the colour meets the limit; taking the ink that mixes it towards
// grey keeps them solid.  Inks all alike (a three-ink black) are cut alike.
void scaleInks(Coverage &c, int planes, int from, int to, double want)
{
    const auto sum = [&] {
        double t = 0;
        for (int p = 0; p < planes; ++p)
            t += c[size_t(p)];
        return t;
    };
    double total = sum();
    if (total <= want)
        return;
    // Each ink loses cut x c (1 - c): none when absent or solid, most
    // when half there; cut is held where no ink can go below zero.
    double weights = 0;
    for (int p = from; p < to; ++p)
        weights += c[size_t(p)] * (1.0 - c[size_t(p)]);
    if (weights > 0) {
        const double cut = std::min((total - want) / weights, 1.0);
        for (int p = from; p < to; ++p)
            c[size_t(p)] -= cut * c[size_t(p)] * (1.0 - c[size_t(p)]);
        total = sum();
    }
    // Still over (inks all solid, or nearly): all of them alike.
    double part = 0;
    for (int p = from; p < to; ++p)
        part += c[size_t(p)];
    if (total <= want || part <= 0)
        return;
    const double s = std::max(0.0, part - (total - want)) / part;
    for (int p = from; p < to; ++p)
        c[size_t(p)] *= s;
}

// Four planes: the black density for a grey component of density dg.  None
// up to the black start; then black rises with zero slope (so no black dot
// shows up all at once) along a quadratic that reaches a full black dot a
// little past black's own density, where the colours under it take over
// the deepest tones.  The colours never leave the grey third entirely, so
// none of them falls to zero and rises again (a ring on a shaded colour).
double blackDensity(const InkModel &m, double dg, double dMax)
{
    const double end = dMax + 0.4;
    if (dg <= m.blackStart)
        return 0.0;
    const double x = std::min(1.0, (dg - m.blackStart) / (end - m.blackStart));
    return dMax * x * x;
}

// Six planes: the factor of a dark and a light ink of one colour, from laid
// apart (overlap 0: only where together they cover the paper) to random
// overlap (1, Demichel):
//   apart, d + l <= 1:  f = 1 - d (1 - Td) - l (1 - Tl)
//   apart, d + l > 1:   f = (1 - l) Td + (1 - d) Tl + (d + l - 1) Td Tl
//   random:             f = (1 - d (1 - Td)) (1 - l (1 - Tl))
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

// Cubic Hermite between (x0, y0) with slope s0 and (x1, y1) with slope s1.
double hermite(double x, double x0, double y0, double s0, double x1, double y1, double s1)
{
    const double h = x1 - x0, t = (x - x0) / h;
    const double t2 = t * t, t3 = t2 * t;
    return (2 * t3 - 3 * t2 + 1) * y0 + (t3 - 2 * t2 + t) * h * s0 + (-2 * t3 + 3 * t2) * y1 +
           (t3 - t2) * h * s1;
}

// The hand-over from light to dark ink, in the light coverage for an
// absorption t of the third: light ink alone up to kDarkStart; then dark
// ink comes in with zero slope while light ink still rises, more and more
// slowly, to its peak; past it light ink fades, smoothly, to none where
// dark ink alone prints the colour.  The hand-over spreads over most of the
// range, so no tone shows a step in grain.
constexpr double kDarkStart = 0.22; // absorption where dark ink begins
constexpr double kLightPeakAt = 0.55, kLightPeak = 0.62;

double lightFor(double t, double aDark, double aLight)
{
    if (t <= kDarkStart)
        return t / aLight;
    if (t <= kLightPeakAt)
        return hermite(t, kDarkStart, kDarkStart / aLight, 1.0 / aLight, kLightPeakAt, kLightPeak,
                       0.0);
    if (t < aDark)
        return hermite(t, kLightPeakAt, kLightPeak, 0.0, aDark, 0.0, 0.0);
    return 0.0;
}

// The split of one third of factor f (at least what a full dark dot
// leaves): the light ink of the hand-over and the dark ink that makes up
// the rest.
void splitLightDark(double f, double tDark, double tLight, double overlap, double &dark,
                    double &light)
{
    light = std::clamp(lightFor(1.0 - f, 1.0 - tDark, 1.0 - tLight), 0.0, 1.0);
    dark = darkBeside(f, light, tDark, tLight, overlap);
}

Coverage sixPlanes(const InkModel &m, const double rgb[3])
{
    const double tDark = m.printer.transmittance(6, 0), tLight = m.printer.transmittance(6, 3);
    // Darker than a full dark dot: light ink under it, up to the darkest
    // pair, rolled off before it.
    const double dMax = densityOf(tDark * (1.0 - (1.0 - tLight)));
    double f[3];
    for (int b = 0; b < 3; ++b)
        f[b] = shadowRollOff(rgb[b], dMax);
    // share 1: light ink as the hand-over has it; 0: dark ink alone, the
    // least ink for the colour.
    const auto split = [&](double share) {
        Coverage c{};
        for (int b = 0; b < 3; ++b) {
            double dark, light;
            if (f[b] < tDark) {
                // Under a full dark dot, light ink comes in with zero slope
                // (as its square), so the hand-over shows no kink.
                const double x = coverFor(f[b] / tDark, 1.0 - tLight);
                dark = 1.0;
                light = x * x * share;
            } else {
                splitLightDark(f[b], tDark, tLight, m.pairOverlap, dark, light);
                light *= share;
                dark = darkBeside(f[b], light, tDark, tLight, m.pairOverlap);
            }
            c[size_t(b)] = dark;
            c[size_t(b) + 3] = light;
        }
        return c;
    };
    Coverage c = split(1.0);
    const double want = softTotal(total(c, 6), m.inkLimit, 6.0);
    if (total(c, 6) <= want)
        return c;
    // Over the limit: less light ink, dark ink in its place (the same
    // colour, less ink), then less of both.
    double lo = 0, hi = 1;
    for (int i = 0; i < 24; ++i) {
        const double s = (lo + hi) / 2;
        (total(split(s), 6) <= want ? lo : hi) = s;
    }
    c = split(lo);
    scaleInks(c, 6, 0, 6, want);
    return c;
}

// Four planes: colours under a black of density dk.
Coverage underBlack(const double f[3], double dk, double aColour, double aBlack)
{
    const double q = factorOf(dk);
    Coverage c{};
    for (int b = 0; b < 3; ++b)
        c[size_t(b)] = coverFor(f[b] / q, aColour);
    c[3] = coverFor(q, aBlack);
    return c;
}

Coverage fourPlanes(const InkModel &m, const double rgb[3])
{
    const double tBlack = m.printer.transmittance(4, 3), tColour = m.printer.transmittance(4, 0);
    const double aColour = 1.0 - tColour, aBlack = 1.0 - tBlack;
    const double dMax = densityOf(tBlack);
    double f[3];
    for (int b = 0; b < 3; ++b)
        f[b] = shadowRollOff(rgb[b], dMax + densityOf(tColour));
    const double dg = densityOf(std::max({f[0], f[1], f[2]}));
    const double dk0 = blackDensity(m, dg, dMax);
    Coverage c = underBlack(f, dk0, aColour, aBlack);
    const double want = softTotal(total(c, 4), m.inkLimit, 4.0);
    if (total(c, 4) <= want)
        return c;
    // Over the limit: more black where it saves ink (the same colour with
    // less ink), a share of the way from the black curve to the whole grey
    // component in black.  The share comes from how far over the limit the
    // pixel is and how much the whole replacement would save, refined a few
    // fixed times, so it moves smoothly from colour to colour (a search for
    // the least black that fits would jump where the answer moves from one
    // side to the other).  Colours whose colours black cannot replace get
    // no more black.  Whatever is still over is cut from the colours.
    const double dkMost = std::max(dk0, std::min(dg, dMax));
    const auto at = [&](double share) {
        return underBlack(f, dk0 + share * (dkMost - dk0), aColour, aBlack);
    };
    const double saving = total(c, 4) - total(at(1.0), 4);
    double share = 0;
    if (saving > 0) {
        const double most = total(at(1.0), 4);
        for (int i = 0; i < 8 && share < 1.0; ++i) {
            const double now = total(at(share), 4);
            const double slope = std::max((now - most) / (1.0 - share), 0.1);
            share = std::clamp(share + (now - want) / slope, 0.0, 1.0);
        }
        share *= std::min(1.0, saving / 0.1);
    }
    c = at(share);
    scaleInks(c, 4, 0, 3, want);
    return c;
}

Coverage threePlanes(const InkModel &m, const double rgb[3])
{
    const double t = m.printer.transmittance(3, 0);
    Coverage c{};
    for (int b = 0; b < 3; ++b)
        c[size_t(b)] = coverFor(shadowRollOff(rgb[b], densityOf(t)), 1.0 - t);
    scaleInks(c, 3, 0, 3, softTotal(total(c, 3), m.inkLimit, 3.0));
    return c;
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
    default: return threePlanes(m, f);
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
