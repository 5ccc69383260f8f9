/*
 * fc_limits.h - the widest page the formatter accepts.
 *
 * A swath record carries its length in 16 bits, so the widest swath of a job
 * (every column of the row, plus the middle colour plane's shift for colour
 * groups) must fit 65535 bytes with its 26-byte header.  FCStartDoc and
 * FCStartPage refuse wider pages; hosts use this to say what is allowed.
 * Header only; nothing here is exported from the library.
 */
#ifndef FC_LIMITS_H
#define FC_LIMITS_H

#include <stdint.h>

/* Widest record length a swath may have. */
#define FC_MAX_RECORD_BYTES 65535u

/* Widest pixelWidth (a multiple of 16) for planeCount in the data mode that
 * qualityLevel selects; 0 for a planeCount the formatter does not take. */
static inline uint16_t FCMaxPixelWidth(uint8_t planeCount, uint8_t qualityLevel)
{
    const uint32_t depth = qualityLevel == 4 ? 2u : 1u;
    const uint32_t room = FC_MAX_RECORD_BYTES - 26u;
    /* Colour groups: 6 bytes a column, 18 * depth extra columns. */
    const uint32_t colourCols = room / 6u;
    const uint32_t colourWidth =
        colourCols >= 18u * depth ? (colourCols - 18u * depth) / depth : 0u;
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

#endif /* FC_LIMITS_H */
