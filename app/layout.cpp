// layout.cpp - the printer application's pages to the host's page planner.
#include "layout.h"

namespace fcapp {

// Offers the host's media types as a keyword list built once, on first use, and turns a raster
// header plus the job's options into a page request for the host's planner.
const std::vector<const char *> &mediaTypeKeywords()
{
    static const std::vector<const char *> keywords = [] {
        std::vector<const char *> k = {fchost::kDefaultMediaType};
        for (const fchost::MediaType &m : fchost::mediaTypes())
            k.push_back(m.pwgType);
        return k;
    }();
    return keywords;
}

fchost::PagePlan planPage(const cups_page_header2_t &h, const fchost::RasterFormat &format,
                          const PageOptions &options)
{
    fchost::PageRequest page;
    page.xdpi = h.HWResolution[0];
    page.ydpi = h.HWResolution[1];
    page.quality = options.quality;
    // A three-channel raster counts as coloured (3 > 1), a one-channel one does not; planesFor
    // gets that along with the cartridges and mode.
    page.planes = fchost::planesFor(options.cartridges, options.mode, format.channels > 1);
    page.media = fchost::parseMedia(options.mediaType).value_or(fchost::Media::Auto);
    page.width = h.cupsWidth;
    page.height = h.cupsHeight;
    page.placement = fchost::Placement::FullSheet;
    return fchost::planPage(page);
}

} // namespace fcapp
