/*
 * colour.h - the printer model the default characterisation assumes, and
 * the colour arithmetic around it (sRGB, CIE XYZ, CIELAB).
 *
 * The default model, used where no measured profile is given:
 *
 *   - dots lie on the printer's grid (300 dpi; 600 x 300 dpi at quality 4),
 *     each filling its cell and spread by a Gaussian of sigma 21 micrometres
 *     that keeps its area (ink moves, none is added);
 *   - ideal block dyes: cyan, magenta and yellow each absorb one third of
 *     the spectrum (red, green, blue), black all of it, at optical density
 *     1.5; the light inks at one third of that density;
 *   - where inks overlap they mix subtractively in reflectance with random
 *     overlap (Demichel): in each third, a point covered by fractions a_i of
 *     the inks that absorb there reflects prod(1 - a_i (1 - 10^-D_i));
 *   - the paper is the sRGB white, and the three thirds are the sRGB
 *     primaries, so a print's colour is the linear-light sRGB triple of its
 *     reflectance in the three thirds.
 */
#ifndef FCHOST_COLOUR_H
#define FCHOST_COLOUR_H

#include <cstdint>

namespace fchost {

struct PrinterModel {
    double density = 1.5;          /* optical density of a full dark dot */
    double lightRatio = 1.0 / 3.0; /* light ink density / dark ink density */
    double dotSigmaUm = 21.0;      /* Gaussian spread of a dot, micrometres */
    double dpi = 300.0;            /* grid pitch; quality 4 doubles it across */

    /* Fraction of light a full dot of the plane's ink lets through in each
     * third it absorbs. */
    double transmittance(int planeCount, int plane) const;
};

/* Thirds of the spectrum the ink of a plane absorbs: bit 0 red (cyan ink),
 * bit 1 green (magenta), bit 2 blue (yellow); black absorbs all three. */
unsigned inkBands(int planeCount, int plane);
/* Whether the plane holds a light ink (planes 3-5 of a six-plane job). */
bool isLightInk(int planeCount, int plane);

/* sRGB transfer function, 0..1 both ways. */
double srgbToLinear(double encoded);
double linearToSrgb(double linear);
/* The 256 linear values of 8-bit sRGB. */
const float *srgbDecodeTable();

struct Xyz {
    double x = 0, y = 0, z = 0;
};
struct Lab {
    double l = 0, a = 0, b = 0;
};

/* Linear-light sRGB (D65) to XYZ with Y 1 for white, and back. */
Xyz linearRgbToXyz(double r, double g, double b);
void xyzToLinearRgb(const Xyz &xyz, double rgb[3]);
/* CIELAB relative to D65 white. */
Lab xyzToLab(const Xyz &xyz);
Lab linearRgbToLab(double r, double g, double b);
/* CIE 1976 colour difference. */
double deltaE76(const Lab &p, const Lab &q);

} // namespace fchost

#endif /* FCHOST_COLOUR_H */
