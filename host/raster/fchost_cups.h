/*
 * fchost_cups.h - CUPS and PAPPL raster page headers (cups_page_header2_t)
 * as the host library's RasterFormat.  In its own library (fchost_cups) so
 * only front ends that read such raster link libcups.
 */
#ifndef FCHOST_CUPS_H
#define FCHOST_CUPS_H

#include <cups/raster.h>

#include <string>

#include "fchost_raster.h"

namespace fchost {

/* Decode colour space, bits per colour and colour order of a page header:
 *   W, sGray -> White; K -> Black; CMY -> Cmy; CMYK -> Cmyk;
 *   RGB, sRGB, AdobeRGB -> Rgb (8 bits only);
 * 1 or 8 bits per colour, chunky or banded (banded one-colour lines are
 * chunky ones).  The line layout must be what the header says (bits per
 * pixel, bytes per line), or lines would be misread.  Returns "" with
 * format set, or a message for the user naming the field at fault. */
std::string rasterFormatOf(const cups_page_header2_t &h, RasterFormat &format);

} // namespace fchost

#endif /* FCHOST_CUPS_H */
