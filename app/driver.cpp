// driver.cpp - the driver data of the fc two-cartridge inkjet under PAPPL:
// what it prints, on which media, with which callbacks.
#include "driver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ink.h"
#include "layout.h"
#include "pappl/conformance.h"
#include "raster.h"
#include "rawprint.h"
#include "testpage.h"

namespace fcapp {

namespace {

// PAPPL takes one value for the top and bottom margins: the larger.
constexpr int kTopBottomMargin =
    std::max(fchost::kMarginHundredthsMm.top, fchost::kMarginHundredthsMm.bottom);

// The supplies are published when the printer is created, after every page
// and when a cartridge is replaced; nothing else changes them.  PAPPL calls
// this from pages that hold its system lock, where setting them (a printer
// lock) could wait on a thread that holds that printer's lock and wants the
// system's.
bool statusCallback(pappl_printer_t *)
{
    return true;
}

// PAPPL calls this with its system lock held and removes the printer's
// pages (the cartridges page among them) itself.
void deleteCallback(pappl_printer_t *printer, pappl_pr_driver_data_t *)
{
    inkBook().forget(papplPrinterGetID(printer));
}

void fillMedia(pappl_media_col_t &m, const char *name)
{
    std::memset(&m, 0, sizeof(m));
    if (const pwg_media_t *pwg = pwgMediaForPWG(name)) {
        m.size_width = pwg->width;
        m.size_length = pwg->length;
    }
    snprintf(m.size_name, sizeof(m.size_name), "%s", name);
    snprintf(m.source, sizeof(m.source), "main");
    // Auto: photo paper's ink limit with the photo cartridges, plain
    // paper's with the others.
    snprintf(m.type, sizeof(m.type), "%s", fchost::kDefaultMediaType);
    m.left_margin = m.right_margin = fchost::kMarginHundredthsMm.left;
    m.top_margin = m.bottom_margin = kTopBottomMargin;
}

const char *defaultMedia()
{
    const char *local = papplLocGetDefaultMediaSizeName();
    for (const fchost::MediaSize &m : fchost::mediaSizes())
        if (local && !strcmp(m.pwgName, local))
            return m.pwgName;
    return fchost::mediaSizes().front().pwgName;
}

} // namespace

bool driverCallback(pappl_system_t *, const char *driverName, const char *, const char *,
                    pappl_pr_driver_data_t *data, ipp_t **attrs, void *)
{
    if (!driverName || strcmp(driverName, kDriverName))
        return false;

    data->printfile_cb = printRaw;
    data->format = kRawFormat;
    addRasterCallbacks(data);
    data->status_cb = statusCallback;
    data->testpage_cb = testPage;
    data->delete_cb = deleteCallback;

    snprintf(data->make_and_model, sizeof(data->make_and_model), "fc two-cartridge inkjet");
    data->ppm = 4;
    data->ppm_color = 2;
    data->kind = PAPPL_KIND_DOCUMENT | PAPPL_KIND_ENVELOPE;
    data->has_supplies = true;
    data->color_supported = PAPPL_COLOR_MODE_AUTO | PAPPL_COLOR_MODE_MONOCHROME |
                            PAPPL_COLOR_MODE_PROCESS_MONOCHROME | PAPPL_COLOR_MODE_COLOR;
    data->color_default = PAPPL_COLOR_MODE_AUTO;
    data->content_default = PAPPL_CONTENT_AUTO;
    data->quality_default = IPP_QUALITY_NORMAL;
    data->scaling_default = PAPPL_SCALING_AUTO;
    // Clients may send these; PAPPL renders its own pages in sgray_8 or srgb_8.
    data->raster_types = PAPPL_PWG_RASTER_TYPE_BLACK_1 | PAPPL_PWG_RASTER_TYPE_SGRAY_8 |
                         PAPPL_PWG_RASTER_TYPE_SRGB_8 | PAPPL_PWG_RASTER_TYPE_CMYK_8;
    data->force_raster_type = PAPPL_PWG_RASTER_TYPE_NONE;
    data->duplex = PAPPL_DUPLEX_NONE;
    data->sides_supported = PAPPL_SIDES_ONE_SIDED;
    data->sides_default = PAPPL_SIDES_ONE_SIDED;
    // PAPPL renders draft at the first resolution, normal at the middle one
    // and high at the last: 300 dpi twice puts normal at 300 x 300.
    data->num_resolution = 3;
    data->x_resolution[0] = 300;
    data->y_resolution[0] = kRowDpi;
    data->x_resolution[1] = 300;
    data->y_resolution[1] = kRowDpi;
    data->x_resolution[2] = 600;
    data->y_resolution[2] = kRowDpi;
    data->x_default = 300;
    data->y_default = kRowDpi;
    data->borderless = false;
    data->left_right = fchost::kMarginHundredthsMm.left;
    data->bottom_top = kTopBottomMargin;

    const auto sizes = fchost::mediaSizes();
    data->num_media = int(sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i)
        data->media[i] = sizes[i].pwgName;
    data->num_source = 1;
    data->source[0] = "main";
    fillMedia(data->media_default, defaultMedia());
    data->media_ready[0] = data->media_default;
    const auto &types = mediaTypeKeywords();
    data->num_type = int(types.size());
    std::copy(types.begin(), types.end(), data->type);
    conformDriverData(data);

    data->num_vendor = 1;
    data->vendor[0] = kCartridgesOption;
    *attrs = ippNew();
    addConformanceAttributes(*attrs, *data);
    const auto cartridges = fchost::cartridgeKeywords();
    ippAddStrings(*attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "fc-cartridges-supported",
                  int(cartridges.size()), nullptr, cartridges.data());
    ippAddString(*attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "fc-cartridges-default", nullptr,
                 cartridges[0]);
    return true;
}

} // namespace fcapp
