// image_aspect.cpp - pictures printed at a resolution not the same across and down.
//
// PAPPL 1.3.1's papplJobFilterImage fits (or fills) an image to the page in
// device pixels as if they were square, and picks the automatic
// orientation by comparing the page's width and height in pixels: at
// 600x300 dpi a photo printed "fit" comes out twice as tall as it should,
// and a landscape picture is never turned onto a portrait page.  This
// definition, taking the app's calls first, decides the orientation and the
// scaling on the page's size in points, as PAPPL would on square pixels,
// then hands PAPPL a copy of the image resampled along one axis so that
// PAPPL's pixel arithmetic gives the right shape.  Square resolutions, and
// images printed at their own size ("print-scaling" none), go to PAPPL
// unchanged.
#include <pappl/pappl.h>

#include <cstdint>
#include <dlfcn.h>
#include <new>
#include <utility>
#include <vector>

namespace {

// Beyond this, the image is thinned along the other axis instead of
// widened along this one: such an image has more pixels than the page.
constexpr size_t kMaxStretchedBytes = size_t{512} << 20;

bool sideways(ipp_orient_t o)
{
    return o == IPP_ORIENT_LANDSCAPE || o == IPP_ORIENT_REVERSE_LANDSCAPE;
}

// PAPPL's automatic orientation, on the page's shape in points.
ipp_orient_t orientationFor(const pappl_pr_options_t *options, int width, int height)
{
    const bool portraitPage = options->header.PageSize[0] < options->header.PageSize[1];
    return width > height && portraitPage ? IPP_ORIENT_LANDSCAPE : IPP_ORIENT_PORTRAIT;
}

// PAPPL's automatic scaling with the image's own resolution: none when it
// fits within the margins at ppi, else fit (or fill on a borderless page).
pappl_scaling_t scalingFor(const pappl_pr_options_t *options, int width, int height, int ppi)
{
    const pappl_scaling_t s = options->print_scaling;
    if (s != PAPPL_SCALING_AUTO && s != PAPPL_SCALING_AUTO_FIT)
        return s;
    const auto &m = options->media;
    const bool borderless = !m.left_margin && !m.right_margin && !m.top_margin && !m.bottom_margin;
    const pappl_scaling_t shrink =
        s == PAPPL_SCALING_AUTO && borderless ? PAPPL_SCALING_FILL : PAPPL_SCALING_FIT;
    if (ppi <= 0)
        return shrink;
    // Sizes in hundredths of millimetres.
    const bool turned = sideways(options->orientation_requested);
    const int64_t across = int64_t(turned ? height : width) * 2540 / ppi;
    const int64_t down = int64_t(turned ? width : height) * 2540 / ppi;
    const bool fits = across <= m.size_width - m.left_margin - m.right_margin &&
                      down <= m.size_length - m.top_margin - m.bottom_margin;
    return fits ? pappl_scaling_t(PAPPL_SCALING_NONE) : shrink;
}

// The image with each row's pixels (alongRows) or its rows resampled from n
// to n * num / den, nearest neighbour; empty when there is no memory.
std::vector<unsigned char> resampled(const unsigned char *pixels, int width, int height, int depth,
                                     bool alongRows, int64_t num, int64_t den, int &newWidth,
                                     int &newHeight)
{
    newWidth = alongRows ? int(width * num / den) : width;
    newHeight = alongRows ? height : int(height * num / den);
    std::vector<unsigned char> out;
    if (newWidth < 1 || newHeight < 1)
        return out;
    try {
        out.resize(size_t(newWidth) * size_t(newHeight) * size_t(depth));
    } catch (const std::bad_alloc &) {
        return out;
    }
    unsigned char *dst = out.data();
    for (int y = 0; y < newHeight; ++y) {
        const int sy = alongRows ? y : int(int64_t(y) * den / num);
        const unsigned char *row = pixels + size_t(sy) * size_t(width) * size_t(depth);
        for (int x = 0; x < newWidth; ++x) {
            const int sx = alongRows ? int(int64_t(x) * den / num) : x;
            for (int c = 0; c < depth; ++c)
                *dst++ = row[size_t(sx) * size_t(depth) + size_t(c)];
        }
    }
    return out;
}

} // namespace

extern "C" bool papplJobFilterImage(pappl_job_t *job, pappl_device_t *device,
                                    pappl_pr_options_t *options, const unsigned char *pixels,
                                    int width, int height, int depth, int ppi, bool smoothing)
{
    using Fn = decltype(&papplJobFilterImage);
    static const Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "papplJobFilterImage"));
    if (!next)
        return false;
    const int xres = options->printer_resolution[0], yres = options->printer_resolution[1];
    if (xres == yres || xres <= 0 || yres <= 0 || width <= 0 || height <= 0)
        return next(job, device, options, pixels, width, height, depth, ppi, smoothing);

    if (options->orientation_requested == IPP_ORIENT_NONE) {
        options->orientation_requested = orientationFor(options, width, height);
        papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Auto-orientation: %s",
                    sideways(options->orientation_requested) ? "landscape" : "portrait");
    }
    options->print_scaling = scalingFor(options, width, height, ppi);
    if (options->print_scaling == PAPPL_SCALING_NONE)
        return next(job, device, options, pixels, width, height, depth, ppi, smoothing);

    // The image axis printed across the page takes xres / yres as many
    // pixels (or the other axis yres / xres, when down is the finer one or
    // the image is too large to widen).
    const bool acrossIsRows = !sideways(options->orientation_requested);
    bool alongRows = xres > yres ? acrossIsRows : !acrossIsRows;
    int64_t num = xres > yres ? xres : yres, den = xres > yres ? yres : xres;
    const int64_t stretchedBytes =
        int64_t(width) * height * depth / den * num + int64_t(width) * depth;
    if (stretchedBytes > int64_t(kMaxStretchedBytes)) {
        alongRows = !alongRows;
        std::swap(num, den);
    }
    int w = 0, h = 0;
    const std::vector<unsigned char> copy =
        resampled(pixels, width, height, depth, alongRows, num, den, w, h);
    if (copy.empty()) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "No memory to place the %d x %d image.", width,
                    height);
        return false;
    }
    return next(job, device, options, copy.data(), w, h, depth, ppi, smoothing);
}
