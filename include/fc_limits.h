/* SPDX-License-Identifier: Apache-2.0 */
/*
 * fc_limits.h - the printer's facts a host needs: the page-start margin, the
 * longest paper advance, the pass-mode table, the data depth, the extra
 * columns of colour swaths, and the widest page and left offset the
 * formatter takes.
 *
 * Header only, for C and C++; nothing here is exported from the library.
 * Columns are printer columns, 16-bit numbers in every command; rows are
 * raster rows at the printer's row pitch.
 */
#ifndef FC_LIMITS_H
#define FC_LIMITS_H

#include <stdint.h>

/* Printer columns per pixel, and bits per pixel in a plane row: 2 in the
 * double-resolution data mode (qualityLevel 4), else 1. */
static inline uint32_t FCDataDepth(uint8_t qualityLevel)
{
    return qualityLevel == 4 ? 2u : 1u;
}

/* Columns the printer leaves before the raster's first pixel when feedFlag
 * is 0, in units of the data depth: the origin is leftOffset plus
 * FC_PAGE_START_MARGIN * FCDataDepth(qualityLevel). */
#define FC_PAGE_START_MARGIN 65u

/* The page-start margin in printer columns for a page's settings. */
static inline uint32_t FCPageStartMargin(uint8_t qualityLevel, uint8_t feedFlag)
{
    return feedFlag ? 0u : FC_PAGE_START_MARGIN * FCDataDepth(qualityLevel);
}

/* Largest forward paper advance in one command: the printer reads a larger
 * count as a backward feed.  One advance may span a page's top offset and
 * all its blank rows, so a page (top offset included) stays within it. */
#define FC_MAX_ADVANCE_ROWS 32767u

/* Rows the paper may pass beyond a row for every plane to print it (the
 * nozzle column and the colour planes' lag): an advance sent for a row may
 * reach this many rows past it. */
#define FC_HEAD_REACH_ROWS 56u

/* Most rows a page may have after topOffset rows of top margin so that
 * every paper advance stays forward: topOffset + last row + the head's
 * reach stays within FC_MAX_ADVANCE_ROWS.  0 when topOffset leaves none. */
static inline uint32_t FCMaxPageRows(uint32_t topOffset)
{
    const uint32_t room = FC_MAX_ADVANCE_ROWS + 1u - FC_HEAD_REACH_ROWS;
    return topOffset >= room ? 0u : room - topOffset;
}

/* Pass mode the formatter writes into passMode: 0 one pass, 1 two passes,
 * 2 four passes, from passClass (row) and qualityLevel (0, 2, 4; any other
 * quality and any pass class above 5 print in one pass). */
static inline uint8_t FCPassMode(uint8_t passClass, uint8_t qualityLevel)
{
    static const uint8_t modes[6][3] = {
        /* quality 0, 2, 4 */
        {0, 0, 0}, {1, 1, 1}, {2, 2, 1}, {2, 2, 1}, {0, 2, 1}, {0, 2, 1},
    };
    if (passClass > 5 || (qualityLevel != 0 && qualityLevel != 2 && qualityLevel != 4))
        return 0;
    return modes[passClass][qualityLevel / 2];
}

/* Extra columns a colour swath carries past the measured ink, in units of
 * the data depth: the middle plane of a colour group is laid this many
 * columns later than the other two. */
#define FC_COLOUR_SWATH_EXTRA 18u

/* Extra columns the widest swath of a planeCount job has beyond its pixels:
 * 18 * data depth when the job has a colour group (3, 4 or 6 planes), 0
 * for black alone. */
static inline uint32_t FCSwathExtraColumns(uint8_t planeCount, uint8_t qualityLevel)
{
    return planeCount == 1 ? 0u : FC_COLOUR_SWATH_EXTRA * FCDataDepth(qualityLevel);
}

/* Widest record length a swath may have. */
#define FC_MAX_RECORD_BYTES 65535u

/* Widest pixelWidth (a multiple of 16) for planeCount in the data mode that
 * qualityLevel selects; 0 for a planeCount the formatter does not take.
 * A swath record carries its length in 16 bits, so the widest swath of a
 * job (every column of the row, plus the colour groups' extra columns) must
 * fit 65535 bytes with its 26-byte header.  FCStartDoc and FCStartPage
 * refuse wider pages. */
static inline uint16_t FCMaxPixelWidth(uint8_t planeCount, uint8_t qualityLevel)
{
    const uint32_t depth = FCDataDepth(qualityLevel);
    const uint32_t room = FC_MAX_RECORD_BYTES - 26u;
    /* Colour groups: 6 bytes a column, 18 * depth extra columns. */
    const uint32_t colourCols = room / 6u;
    const uint32_t extra = FC_COLOUR_SWATH_EXTRA * depth;
    const uint32_t colourWidth = colourCols >= extra ? (colourCols - extra) / depth : 0u;
    /* Black: 7 bytes a column for 56 nozzles (one plane, data mode 2), else 6. */
    const uint32_t blackBytes = (planeCount == 1 && depth == 1) ? 7u : 6u;
    const uint32_t blackWidth = room / blackBytes / depth;
    uint32_t widest;
    switch (planeCount) {
    case 1: widest = blackWidth; break;
    case 3:
    case 6: widest = colourWidth; break;
    case 4: widest = colourWidth < blackWidth ? colourWidth : blackWidth; break;
    default: return 0;
    }
    widest &= ~15u;
    return (uint16_t)(widest > 65520u ? 65520u : widest);
}

/* Printer columns a page spans from leftOffset: the page-start margin, the
 * pixels at the data depth and the colour swaths' extra columns. */
static inline uint32_t FCPageSpanColumns(uint8_t planeCount, uint8_t qualityLevel,
                                         uint16_t pixelWidth, uint8_t feedFlag)
{
    return FCPageStartMargin(qualityLevel, feedFlag) + FCDataDepth(qualityLevel) * pixelWidth +
           FCSwathExtraColumns(planeCount, qualityLevel);
}

/* Largest leftOffset whose swaths all stay below printer column 65535 (so
 * no column number wraps); -1 when even leftOffset 0 does not fit.
 * pixelWidth is the padded width the formatter is given. */
static inline int32_t FCMaxLeftOffset(uint8_t planeCount, uint8_t qualityLevel, uint16_t pixelWidth,
                                      uint8_t feedFlag)
{
    return 65535 - (int32_t)FCPageSpanColumns(planeCount, qualityLevel, pixelWidth, feedFlag);
}

#endif /* FC_LIMITS_H */
