// ICC profiles through LittleCMS: an image's embedded profile to linear
// sRGB, linear sRGB to a printer's output profile.  Both work in doubles;
// LittleCMS gives ink spaces (CMY, CMYK) in percent.
#include "colour_separation.h"

#include <lcms2.h>

#include <algorithm>
#include <cstring>

namespace fchost::colour {
namespace {

#ifndef TYPE_CMY_DBL
// The zero in the bytes field is how LittleCMS marks an 8-byte double.
#define TYPE_CMY_DBL (FLOAT_SH(1) | COLORSPACE_SH(PT_CMY) | CHANNELS_SH(3) | BYTES_SH(0))
#endif

// Owns one profile handle and closes it at scope exit, also when a constructor below throws half
// way.
struct Profile {
    cmsHPROFILE h;
    explicit Profile(cmsHPROFILE p) : h(p) {}
    ~Profile()
    {
        if (h)
            cmsCloseProfile(h);
    }
    // A copy would close the same handle twice.
    Profile(const Profile &) = delete;
    Profile &operator=(const Profile &) = delete;
};

// sRGB primaries and D65 white with a linear tone curve.
cmsHPROFILE linearSrgb()
{
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {
        {0.6400, 0.3300, 1.0}, {0.3000, 0.6000, 1.0}, {0.1500, 0.0600, 1.0}};
    // One identity curve serves all three channels; the profile keeps its own copies, so it is
    // freed once, here.
    cmsToneCurve *linear = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve *curves[3] = {linear, linear, linear};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(linear);
    return p;
}

// The caller owns the returned handle and has to close it; what prefixes the error text.
cmsHPROFILE openProfile(const std::vector<uint8_t> &bytes, const std::string &what)
{
    if (bytes.empty())
        throw Error(what + ": empty ICC profile");
    cmsHPROFILE p = cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size()));
    if (!p)
        throw Error(what + ": not a readable ICC profile");
    return p;
}

cmsHTRANSFORM makeTransform(cmsHPROFILE in, cmsUInt32Number inFormat, cmsHPROFILE out,
                            cmsUInt32Number outFormat, const std::string &what)
{
    // Without the one-pixel cache a transform can run on several threads at once, as when the RGB
    // and the gray table are built together from one Separator. It outlives the two profiles it
    // was made from.
    cmsHTRANSFORM t =
        cmsCreateTransform(in, inFormat, out, outFormat, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
    if (!t)
        throw Error(what + ": LittleCMS cannot convert with this ICC profile");
    return t;
}

} // namespace

IccInput::IccInput(const std::vector<uint8_t> &bytes, const std::string &what)
{
    Profile in(openProfile(bytes, what));
    const cmsColorSpaceSignature space = cmsGetColorSpace(in.h);
    if (space != cmsSigRgbData && space != cmsSigGrayData)
        throw Error(what + ": embedded ICC profile is not for RGB or gray pixels");
    // Impl::decode uses this profile only for pixels with the same channel count; others are read
    // as sRGB.
    channels_ = space == cmsSigRgbData ? 3 : 1;
    Profile out(linearSrgb());
    transform_ = makeTransform(in.h, channels_ == 3 ? TYPE_RGB_DBL : TYPE_GRAY_DBL, out.h,
                               TYPE_RGB_DBL, what);
}

IccInput::~IccInput()
{
    cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_));
}

// n counts pixels, not values: in holds channels_ values of 0..1 for each, rgb receives three.
void IccInput::toLinearRgb(const double *in, double *rgb, size_t n) const
{
    cmsDoTransform(static_cast<cmsHTRANSFORM>(transform_), in, rgb, cmsUInt32Number(n));
    // Doubles are not bounded by the transform: a colour outside sRGB can give a red of -0.1,
    // which becomes 0.
    for (size_t i = 0; i < 3 * n; ++i)
        rgb[i] = std::clamp(rgb[i], 0.0, 1.0);
}

IccOutput::IccOutput(const std::vector<uint8_t> &bytes, int planes, const std::string &path)
{
    Profile out(openProfile(bytes, path));
    const cmsColorSpaceSignature space = cmsGetColorSpace(out.h);
    // Stays 0 when the profile's colour space does not suit the plane count, which is the test for
    // the error below.
    cmsUInt32Number format = 0;
    switch (planes) {
    case 1:
        if (space == cmsSigGrayData)
            channels_ = 1, format = TYPE_GRAY_DBL;
        break;
    case 4:
        if (space == cmsSigCmykData)
            channels_ = 4, format = TYPE_CMYK_DBL;
        break;
    // Three and six planes both come here; a negative channels_ records an RGB profile for toInks.
    default:
        if (space == cmsSigCmyData)
            channels_ = 3, format = TYPE_CMY_DBL;
        else if (space == cmsSigRgbData)
            channels_ = -3, format = TYPE_RGB_DBL; // inks are 1 - RGB
        break;
    }
    if (!format)
        throw Error(path + ": output ICC profile does not fit a " + std::to_string(planes) +
                    "-plane job (it needs " +
                    (planes == 1   ? "a gray"
                     : planes == 4 ? "a CMYK"
                                   : "a CMY or RGB") +
                    " profile)");
    if (!cmsIsIntentSupported(out.h, INTENT_PERCEPTUAL, LCMS_USED_AS_OUTPUT) &&
        !cmsIsIntentSupported(out.h, INTENT_RELATIVE_COLORIMETRIC, LCMS_USED_AS_OUTPUT))
        throw Error(path + ": ICC profile cannot be used for output");
    Profile in(linearSrgb());
    transform_ = makeTransform(in.h, TYPE_RGB_DBL, out.h, format, path);
}

IccOutput::~IccOutput()
{
    cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_));
}

// Writes four values of 0..1 per pixel, cyan, magenta, yellow, black, whatever the profile's
// channel count.
void IccOutput::toInks(const double *rgb, double *inks, size_t n) const
{
    const int ch = channels_ < 0 ? 3 : channels_;
    // Needed because the profile may give one or three values per pixel while inks advances by
    // four.
    std::vector<double> device(n * size_t(ch));
    cmsDoTransform(static_cast<cmsHTRANSFORM>(transform_), rgb, device.data(), cmsUInt32Number(n));
    for (size_t i = 0; i < n; ++i) {
        double *out = inks + 4 * i;
        const double *d = device.data() + i * size_t(ch);
        // Inks the profile does not have stay 0.
        std::fill(out, out + 4, 0.0);
        if (channels_ == 1) {
            // Gray counts light, ink counts dark: a gray of 0.25 becomes 0.75 black.
            out[3] = 1.0 - d[0];
        } else if (channels_ < 0) {
            for (int c = 0; c < 3; ++c)
                out[c] = 1.0 - d[c];
        } else {
            // Percent to fraction: 40 becomes 0.4.
            for (int c = 0; c < ch; ++c)
                out[c] = d[c] / 100.0;
        }
        for (int c = 0; c < 4; ++c)
            out[c] = std::clamp(out[c], 0.0, 1.0);
    }
}

} // namespace fchost::colour
