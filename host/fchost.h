/*
 * fchost.h - host side of the formatter: image reading, colour separation,
 * halftoning, bit planes, raster lines and the job model that drives the
 * formatter library.  Every front end (fcformat, the CUPS filters, the
 * printer application) goes through it; the inks and the ink ledger are in
 * fcink.h, CUPS and PAPPL page headers in fchost_cups.h, the printer's
 * facts (margins, pass modes, limits) in fc_limits.h.
 *
 * The pieces fit together as one pipeline per page:
 *
 *     Image (8-bit gray or RGB)  --separateRow-->  ink rows (8-bit, one per plane)
 *     ink rows  --PageHalftoner-->  strip (planeCount bit rows side by side)
 *     strip  --PrintJob::outputRow-->  printer command stream through a Sink
 *
 * Hosts that hold raster lines (CUPS raster, PAPPL) hand each line to a
 * LineConverter, which separates and halftones or copies it into a strip on
 * the strip's own grid; hosts that already hold ink values (a test chart)
 * enter at the second step; hosts that hold halftoned bits at the third.
 * PrintJob opens and reopens the formatter's document as page shapes change
 * (fchost_job.h), so a front end only says what each page is.
 *
 * Bit rows and plane order are described in fchost_job.h.
 *
 * Errors are reported as fchost::Error, whose message names the file (when
 * there is one) and what is wrong, ready for a one-line diagnostic.
 *
 * This header gathers the rooms' headers, lowest first; each room's header
 * may be included alone (docs/design.md maps the rooms).
 */
#ifndef FCHOST_H
#define FCHOST_H

#include "fchost_image.h"
#include "fchost_job.h"
#include "fchost_colour.h"
#include "fchost_halftone.h"
#include "fchost_raster.h"

#endif /* FCHOST_H */
