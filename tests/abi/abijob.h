/*
 * abijob.h - the short job that the ABI hosts print.
 *
 * Both hosts (abireference.c through fc.h, rawhost.c through raw record
 * offsets and resolved exports) print exactly this job and write the same
 * output file: every command the write callback received, in order, followed
 * by each page's six ink counters as little-endian 32-bit values.  Two hosts
 * that agree byte for byte have driven the library identically.
 *
 * Plain C, independent of the library's header on purpose.
 */
#ifndef ABIJOB_H
#define ABIJOB_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#define ABI_COOKIE 0xC0FFEE01u
#define ABI_PIXEL_WIDTH 160u
#define ABI_PLANES 4u
#define ABI_PAGES 2
#define ABI_ROWS 48
#define ABI_MAX_PLANE_BYTES 40 /* pixelWidth / 8, doubled in the fine data mode */
#define ABI_STREAM_MAX (1u << 20)

/* Page settings: two passes on both pages, the second one in the
 * double-resolution data mode (qualityLevel 4). */
typedef struct AbiPage {
    uint16_t leftOffset;
    uint16_t topOffset;
    uint8_t feedFlag;
    uint8_t passClass;
    uint8_t qualityLevel;
    uint8_t expectedPassMode;
} AbiPage;

static const AbiPage abiPages[ABI_PAGES] = {
    {10, 24, 0, 1, 2, 1},
    {300, 7, 1, 2, 4, 1},
};

static inline uint32_t abiPlaneBytes(const AbiPage *page)
{
    return (page->qualityLevel == 4 ? 2u : 1u) * ABI_PIXEL_WIDTH / 8u;
}

/* Rows 0 to ABI_ROWS - 1 are passed except every seventh, which the
 * formatter fills in as blank; a row's ink range moves with the row. */
static inline int abiRowIsPassed(int row)
{
    return row % 7 != 3;
}

static inline void abiInkRange(int row, uint32_t planeBytes, int32_t *begin, int32_t *end)
{
    *begin = (int32_t)((uint32_t)row * 3u % (planeBytes / 2u));
    *end = *begin + 1 + (int32_t)((uint32_t)row % (planeBytes / 2u));
}

/* Fill one strip: planes side by side, a different pattern in each. */
static inline void abiFillStrip(uint8_t *strip, int row, uint32_t planeBytes)
{
    for (uint32_t p = 0; p < ABI_PLANES; ++p)
        for (uint32_t b = 0; b < planeBytes; ++b)
            strip[p * planeBytes + b] = (uint8_t)((uint32_t)row * 37u + p * 101u + b * 13u) |
                                        (uint8_t)(b == 0 ? 0x80u : 0u);
}

/* The output file: the stream, then the counters. */
typedef struct AbiOutput {
    uint8_t bytes[ABI_STREAM_MAX];
    uint32_t length;
    int overflow;
    uint32_t calls;
    uint32_t badCookies;
} AbiOutput;

static inline void abiAppend(AbiOutput *out, const uint8_t *bytes, uint32_t count)
{
    if (count > ABI_STREAM_MAX - out->length) {
        out->overflow = 1;
        return;
    }
    memcpy(out->bytes + out->length, bytes, count);
    out->length += count;
}

static inline void abiAppendCounters(AbiOutput *out, const uint32_t counters[6])
{
    for (int i = 0; i < 6; ++i) {
        const uint8_t le[4] = {(uint8_t)counters[i], (uint8_t)(counters[i] >> 8),
                               (uint8_t)(counters[i] >> 16), (uint8_t)(counters[i] >> 24)};
        abiAppend(out, le, 4);
    }
}

static inline int abiWriteFile(const AbiOutput *out, const char *path)
{
    FILE *f = fopen(path, "wb");
    if (f == NULL) {
        fprintf(stderr, "cannot create %s\n", path);
        return 0;
    }
    const int ok = fwrite(out->bytes, 1, out->length, f) == out->length;
    return (fclose(f) == 0) && ok;
}

#endif /* ABIJOB_H */
