/* SPDX-License-Identifier: Apache-2.0 */
/*
 * fc.h - printer formatter library: public interface.
 *
 * A host printer driver renders and halftones each page into bit planes and
 * hands the formatter one raster row at a time.  The formatter buffers the
 * rows, plans one-, two- or four-pass shingled swaths for a serial inkjet
 * with two cartridges, composes them and writes the printer's command stream
 * through the host's write callback.
 *
 * Calling order for one document:
 *
 *     FCStartDoc
 *       FCStartPage, FCOutputStrip (rows strictly increasing), FCEndPage
 *       ... once per page
 *     FCEndDoc
 *
 * FCGetInkUsage may be called while a document is open.  FCEjectPage,
 * FCInstallCartridge and FCSendCartridgeHome may be called at any time.
 *
 * Threads: the library takes no locks.  Calls for one job must come one at a
 * time; the write callback is one library-wide value replaced by every
 * FCStartDoc, so FCStartDoc must not overlap any other call.  Every command
 * is one callback call carrying the writeCookie of its own job.
 *
 * The library allocates only in FCStartDoc and, when a page changes the data
 * mode (qualityLevel 4 against any other value), in FCStartPage.  It reads
 * and writes no files and logs nothing.
 *
 * Page geometry limits (16-bit quantities of the command stream wrap modulo
 * 65536, as the printer reads them):
 *   - printer columns: leftOffset + margin + dataDepth * (pixelWidth + extra)
 *     must stay below 65536, or swath column fields wrap.  dataDepth is 2
 *     when qualityLevel is 4, else 1; margin is 65 * dataDepth when feedFlag
 *     is 0, else 0; extra is 18 for a job with colour planes (planeCount 3,
 *     4 or 6: a colour swath lays its middle plane 18 * dataDepth columns
 *     after the other two) and 0 for one black plane (FCPageSpanColumns and
 *     FCMaxLeftOffset in fc_limits.h);
 *   - the paper advance sent before one swath (the rows passed since the
 *     previous swath, including a long blank gap, plus topOffset for the
 *     first swath of a page) must stay below 32768 rows to be read as a
 *     forward feed.  To print a row with every plane the paper passes up to
 *     56 rows beyond it (the nozzle column, and the colour planes' lag), so
 *     an advance may reach 56 rows past the row it is sent for: a page keeps
 *     every advance forward when topOffset + its last row + 56 stays below
 *     32768;
 *   - rows: a page's row numbers must stay at or below FC_MAX_ROW.
 */
#ifndef FC_H
#define FC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Library version, the same as the modules' identification strings. */
#define FC_VERSION_MAJOR 3
#define FC_VERSION_MINOR 64
#define FC_VERSION_STRING "3.64"

/* The write callback is callee-pops on 32-bit Windows, plain elsewhere. */
#if defined(_WIN32) && !defined(_WIN64)
#define FC_CALLBACK __stdcall
#define FC_CALL __cdecl
#else
#define FC_CALLBACK
#define FC_CALL
#endif

#if defined(_WIN32)
#if defined(FC_BUILDING_LIBRARY)
#define FC_API __declspec(dllexport)
#else
#define FC_API
#endif
#elif defined(__GNUC__)
#define FC_API __attribute__((visibility("default")))
#else
#define FC_API
#endif

/* Highest row number FCOutputStrip accepts.  The flush at the end of a band
 * works up to one band (65536 rows) beyond the last row stored, and that row
 * must stay a signed 32-bit number. */
#define FC_MAX_ROW (INT32_MAX - 65536)

/*
 * Host write callback.  Called once per printer command with the job's
 * writeCookie, the command bytes (valid only during the call) and their
 * count (below 65536).  The result is never examined; FCEndPage, FCEjectPage,
 * FCInstallCartridge and FCSendCartridgeHome return it unchanged.
 */
typedef int32_t(FC_CALLBACK *WriteProc)(uint32_t cookie, const uint8_t *bytes, uint32_t count);

/*
 * The job record.  The host owns it and fills the host fields; the library
 * writes only state and passMode.  The reserved bytes belong to the host and
 * are never read.
 *
 * Byte offsets with 32-bit pointers (the record is 52 bytes):
 *   0 state, 4 writeCookie, 12 leftOffset, 14 pixelWidth, 16 topOffset,
 *   29 planeCount, 35 feedFlag, 36 passClass, 37 qualityLevel, 39 passMode,
 *   48 writeProc.
 * With 64-bit pointers the same declaration takes natural alignment
 * (the record is 64 bytes):
 *   0 state, 8 writeCookie, 16 leftOffset, 18 pixelWidth, 20 topOffset,
 *   33 planeCount, 39 feedFlag, 40 passClass, 41 qualityLevel, 43 passMode,
 *   56 writeProc.
 */
typedef struct FCJob {
    void *state;           /* library: the document's formatter state; null when none */
    uint32_t writeCookie;  /* host: first argument of every callback call */
    uint8_t hostBytes8[4]; /* host: not read */
    uint16_t leftOffset;   /* host: printer column of the first pixel, before the margin */
    uint16_t pixelWidth;   /* host: pixels per plane row, a non-zero multiple of 16 */
    uint16_t topOffset;    /* host: paper advance, in rows, before the page's first swath */
    uint8_t hostBytes18[11];
    uint8_t planeCount; /* host: 1 black, 3 colours, 4 colours and black, 6 two colour groups */
    uint8_t hostBytes30[5];
    uint8_t feedFlag;     /* host: 0 or non-zero, see FCStartPage */
    uint8_t passClass;    /* host: 0-5, with qualityLevel selects one, two or four passes */
    uint8_t qualityLevel; /* host: 0, 2 or 4; 4 is the double-resolution data mode */
    uint8_t hostBytes38[1];
    uint8_t passMode; /* library: 0 one pass, 1 two passes, 2 four passes */
    uint8_t hostBytes40[8];
    WriteProc writeProc; /* host: the write callback, read by FCStartDoc */
} FCJob;

/* Dots laid per plane since the counters were last read. */
typedef struct InkUsage {
    uint32_t dots[6];
} InkUsage;

/*
 * FCStartDoc - open a document on job.
 * Records job->writeProc as the library-wide write callback (first, whatever
 * the outcome), ends any document still open on the job as FCEndDoc does,
 * creates the formatter state and obtains every buffer.  Returns 1 on
 * success, 0 on failure; after a failure job->state may hold a partly
 * equipped state that FCEndDoc releases.
 * Refused (0, state attached, no buffer obtained): a pixelWidth that is 0 or
 * not a multiple of 16; a planeCount other than 1, 3, 4 or 6; a pixelWidth
 * whose widest swath record would not fit the 16-bit record length
 * (FCMaxPixelWidth in fc_limits.h: 10896 with colour planes and 9344 for one
 * black plane in data mode 2; 5440 with colour planes and 5456 for one black
 * plane in data mode 3).
 * The state keeps its own copy of pixelWidth and planeCount; see FCStartPage.
 */
FC_API int16_t FC_CALL FCStartDoc(FCJob *job);

/*
 * FCStartPage - start a page with the job's current settings.
 * Sends the page-start mode command (1B 2A 07 73, then '1' when feedFlag is
 * 0 and '0' otherwise) and, when feedFlag is non-zero, an eject.  Writes
 * passMode.  Returns 1, or 0 when the page cannot be set up.
 * When qualityLevel changes the data mode, or when the host changed
 * pixelWidth or planeCount since the buffers were sized, the new settings
 * are validated as by FCStartDoc and the buffers obtained again; a refused
 * setting or a failed allocation returns 0 and the document should be ended.
 * A null job or a job without a state: nothing happens, result 0.
 */
FC_API int16_t FC_CALL FCStartPage(FCJob *job);

/*
 * FCOutputStrip - hand over one raster row of every plane.
 * strip holds planeCount plane rows of bytesPerRow bytes each
 * (bytesPerRow = pixelWidth / 8, twice that when qualityLevel is 4), plane 0
 * first.  [byteBegin, byteEnd) is the byte range of each plane row that may
 * hold ink; it is widened to whole 16-bit words, and the bytes it gains are
 * set to 0 in the strip, so the strip must be writable.  Each bound is a
 * signed 16-bit value passed in a 32-bit slot: its low 16 bits are taken,
 * then a bound below 0 or above bytesPerRow is clamped into [0, bytesPerRow].
 * Rows must be non-negative, strictly increasing within a page and at most
 * FC_MAX_ROW.  A call outside that contract, a null strip with a non-empty
 * range, or a call with no page open (before the first FCStartPage, after a
 * refused FCStartPage or after FCEndPage) is refused without effect.
 * Always returns 0.
 */
FC_API int16_t FC_CALL FCOutputStrip(FCJob *job, uint8_t *strip, int32_t row, int32_t byteBegin,
                                     int32_t byteEnd);

/*
 * FCEndPage - print every buffered row, send the last swath and eject.
 * Returns the write callback's result for the eject.  Without an open page
 * only the eject is sent.  A job without a state: nothing happens, result 0.
 */
FC_API int32_t FC_CALL FCEndPage(FCJob *job);

/*
 * FCEjectPage - send the eject command (1B 2A 07 65).  Needs no document.
 * Returns the callback's result; 0 and nothing sent when no write callback
 * has been recorded yet.
 */
FC_API int32_t FC_CALL FCEjectPage(FCJob *job);

/*
 * FCEndDoc - release the document's state and every buffer; buffered rows
 * are discarded and nothing is sent.  Does nothing for a null job or state.
 */
FC_API void FC_CALL FCEndDoc(FCJob *job);

/*
 * FCGetInkUsage - copy the dots laid per plane since the last call into
 * usage (counters beyond planeCount are 0) and clear the counters.
 * A null job or a job without a state writes six zeros.  A planeCount in the
 * record other than 1, 3, 4 or 6 leaves usage as passed (the counters are
 * still cleared).  A null usage is ignored.
 */
FC_API void FC_CALL FCGetInkUsage(FCJob *job, InkUsage *usage);

/*
 * FCInstallCartridge - move the carrier to the cartridge installation
 * position (1B 2A 05 00).  FCSendCartridgeHome - move it home (1B 2A 05 01).
 * Both need no document and return the callback's result; 0 and nothing
 * sent when no write callback has been recorded yet.
 */
FC_API int32_t FC_CALL FCInstallCartridge(FCJob *job);
FC_API int32_t FC_CALL FCSendCartridgeHome(FCJob *job);

#ifdef __cplusplus
}
#endif

#endif /* FC_H */
