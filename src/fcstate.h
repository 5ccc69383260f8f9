// fcstate.h - the formatter's private per-document state and the operations
// the modules call on one another.  Not installed; the tests include it to
// look at the state through the static library.
#ifndef FCSTATE_H
#define FCSTATE_H

#include "fc.h"
#include "fc_simd.h"

#include <cstddef>
#include <cstdint>

// Everything inside the library lives in namespace fc; only the entry
// points of fc.h are global.
namespace fc {

// Plane groups: the planes one swath record covers.
enum PlaneGroup : int16_t {
    colorGroup = 0,       // planes 0-2
    secondColorGroup = 1, // planes 3-5
    blackGroup = 3,       // plane 3 of a four-plane job, plane 0 of a one-plane job
};

// Pass states of a buffered row.
enum : uint8_t {
    passOnly = 0,        // the only pass of a one-pass row
    passFirstOfTwo = 1,  // two-pass chain: 1, 2
    passFirstOfFour = 3, // four-pass chain: 3, 4, 5, 6
    passFinished = 16,   // finished, or nothing unfinished stored here
};

constexpr int fcMaxPlanes = 6;
constexpr int fcHeaderBytes = 26;

struct FCState {
    uint8_t *bandChunks[60];      // band memory chunks, plane + planeCount * chunk
    uint16_t *maskTables[10];     // mask tables in the table block
    int16_t *rowNozzle[6];        // per plane: first-pass nozzle per ring position
    uint16_t *pixelBits;          // bit of pixel i in a little-endian raster word
    uint16_t *nozzleBits;         // bit of nozzle n % 16 in a column word
    int16_t extraNozzles[6];      // per plane: nozzles beyond baseNozzles
    int16_t passRows[6];          // per plane: rows of the coming swath's window
    int16_t passThreshold[3][16]; // lowest nozzle by head kind and pass state
    int16_t baseNozzles;          // 56 or 48 with one plane, 16 otherwise
    uint16_t originColumn;        // printer column of the raster's first pixel
    uint16_t swathColumns;        // columns of the composed swath
    int16_t *rowRight[6];         // per plane: byte just past the last inked word
    int16_t *rowLeft[6];          // per plane: byte of the first inked word
    int16_t bytesPerRow;
    int16_t colorPenNozzles;   // nozzles per plane of the colour groups (16)
    int16_t planeEnd;          // one past the last plane in use
    int16_t planeBegin;        // first plane in use (0)
    int16_t pendingAdvance;    // paper advance to send before the pending swath
    int16_t advanceSinceSwath; // advance accumulated since the last composed swath
    uint16_t swathStartColumn; // printer column of the swath's first column
    int16_t ringRows;          // entries per plane in each per-row array (65)
    int16_t blackPenNozzles;   // nozzles of the black plane (56 or 48)
    int16_t swathRight;        // measured extent, bytes
    int16_t swathLeft;
    int16_t rowsPerChunk;
    uint16_t swathEndColumn; // printer column of the swath's last column
    int16_t dataDepth;       // printer columns (and row bits) per pixel: 1 or 2
    int16_t wordsPerRow;
    int32_t commandBufferSize;
    int32_t planeRingRows[6];  // band ring rows per plane: 65, 45, 65, 65, 45, 65
    int32_t planeLag[6];       // per plane: vertical lag in rows
    int32_t rowsStored[6];     // per plane: one past the last row stored
    int32_t printedThrough[6]; // per plane: first row not yet finished
    uint32_t inkDots[6];       // per plane: dots laid since last reported
    int32_t bandBaseRow;       // row under the highest nozzle of a lag-0 plane
    int32_t rowsSinceSwath;    // rows stored since the band began
    int32_t lastRow;           // last row received; -1 at page start
    int32_t swathInterval;     // rowsSinceSwath at which the next run is due
    uint8_t *rowPassState[6];  // per plane: pass state per ring position
    const uint8_t *inputRow;   // the strip of the current FCOutputStrip call
    uint8_t *tableBlock;
    uint8_t *commandBuffer;   // 26-byte swath header, then the data area
    uint8_t planeHeadKind[6]; // per plane: row of passThreshold
    uint8_t bytesPerColumn;   // bytes per column of the composed swath (6 or 7)
    uint8_t headerFlag7;      // 1 when qualityCopy is non-zero
    uint8_t penSelect;        // 1 black, 2 second colour, 3 colour group
    uint8_t qualityCopy;      // the page's qualityLevel
    uint8_t dataMode;         // 2, or 3 for qualityLevel 4
    uint8_t swathPending;     // 1 while a composed swath waits to be sent

    // Kept beside the fields above so that page work never trusts a value the
    // buffers were not sized for.
    uint16_t sizedPixelWidth; // pixelWidth the buffers were sized for
    uint8_t sizedPlaneCount;  // planeCount the buffers were sized for
    uint8_t pageOpen;         // 1 between a successful FCStartPage and FCEndPage
    uint8_t buffersReady;     // 1 when the last allocation obtained every buffer
};

inline FCState *fcState(const FCJob *job)
{
    return static_cast<FCState *>(job->state);
}

// 16-bit wrap-around, made visible: every 16-bit quantity of the formatter
// keeps only its low 16 bits.
constexpr int16_t wrap16(int32_t v)
{
    return static_cast<int16_t>(static_cast<uint16_t>(v));
}
constexpr uint16_t wrapU16(int32_t v)
{
    return static_cast<uint16_t>(v);
}

// row % ring (truncating); the ring sizes the formatter sets, 65 and 45,
// without a division.
inline int32_t ringRemainder(int32_t row, int32_t ring)
{
    switch (ring) {
    case 65: return row % 65;
    case 45: return row % 45;
    default: return row % ring;
    }
}

// Ring position of a row in the per-row arrays.
inline int16_t ringPos(const FCState *s, int32_t row)
{
    return wrap16(ringRemainder(row, s->ringRows));
}

// Ring positions of a run of consecutive rows, a step at a time: a step and
// a wrap where the row is not negative, the remainder again below 0 (the
// remainder of a negative row is negative).
struct RingCursor {
    int32_t row;
    int16_t pos;
    int16_t ring;

    RingCursor(const FCState *s, int32_t first)
        : row(first), pos(ringPos(s, first)), ring(s->ringRows)
    {
    }
    void next()
    {
        ++row;
        pos = row > 0 ? (pos + 1 == ring ? 0 : wrap16(pos + 1)) : wrap16(ringRemainder(row, ring));
    }
    void previous()
    {
        --row;
        pos = row >= 0 ? (pos == 0 ? wrap16(ring - 1) : wrap16(pos - 1))
                       : wrap16(ringRemainder(row, ring));
    }
};

// Band slot of row in plane p.  Inline: the row store and the composer ask
// for one slot per row.  A ring slot (at most 64 from 0) lies in chunk 0
// whenever a chunk holds more than 65 rows, as it does for every width the
// formatter accepts; the general addressing stays for the rest.
inline uint8_t *bandSlot(const FCState *s, int p, int32_t row)
{
    const int16_t slot = wrap16(ringRemainder(row, s->planeRingRows[p]));
    if ((s->rowsPerChunk > 65 || s->rowsPerChunk < -65) && slot >= -64 && slot <= 64)
        return s->bandChunks[p] + slot * s->wordsPerRow * 2;
    const int16_t chunk = wrap16(slot / s->rowsPerChunk);
    const int16_t index = wrap16(p + s->sizedPlaneCount * chunk);
    return s->bandChunks[index] + (slot % s->rowsPerChunk) * s->wordsPerRow * 2;
}

// --- fcintfc: state, buffers, page setup ----------------------------------
void deriveDataMode(FCJob *job);
int16_t allocateBuffers(FCJob *job);
void releaseBuffers(FCJob *job);
int16_t pageSetup(FCJob *job);

// --- fcprint: intake, bands, planning --------------------------------------
void storeRow(FCJob *job, int32_t row, int16_t begin, int16_t end);
// Copying a plane's row into its band slot and finding its ink: byte
// offsets of the first inked word and just past the last one (bytesPerRow
// and 0 for a blank row).  plane is null for a blank row.  The portable
// copy scans inward from both ends and copies only the ink; the AVX2 one
// copies the whole range while it looks for the ink; the fast one is the
// kernel table's choice (fc_simd.h).  All leave the same slot.
struct RowInk {
    int16_t left;
    int16_t right;
};
using RowCopyFn = RowInk (*)(uint8_t *slot, const uint8_t *plane, int16_t begin, int16_t end,
                             int16_t bytesPerRow);
RowInk copyRowPortable(uint8_t *slot, const uint8_t *plane, int16_t begin, int16_t end,
                       int16_t bytesPerRow);
RowInk copyRowFast(uint8_t *slot, const uint8_t *plane, int16_t begin, int16_t end,
                   int16_t bytesPerRow);
void bandReset(int32_t start, FCJob *job);
int16_t flushBand(FCJob *job, int16_t final);
int16_t runSwaths(FCJob *job, int32_t row, uint8_t final);
void measureSwath(FCJob *job, int16_t group);
uint16_t assignNozzles(FCJob *job, int32_t row);
void buildShinglingTables(FCJob *job, uint8_t planeCount);
void setInitialPassState(FCJob *job, int16_t pos);
uint16_t advancePassStates(FCJob *job, int32_t row);

// --- fcrotate: composition and the swath record -----------------------------
// The composer in use; the clear per-dot one stays as the reference.
using ComposeFn = uint8_t (*)(FCJob *job, int16_t group);
uint8_t composeSwath(FCJob *job, int16_t group);
uint8_t composeSwathReference(FCJob *job, int16_t group);
// The block composers, the same bytes as the reference: the library's
// composer (the kernel table's choice, fc_simd.h: AVX2, SSE2 or 64-bit
// words), the SSE2 one alone (64-bit words where the compiler does not
// target SSE2), and the 64-bit one.
uint8_t composeSwathFast(FCJob *job, int16_t group);
uint8_t composeSwathSse2(FCJob *job, int16_t group);
uint8_t composeSwathPortable(FCJob *job, int16_t group);
void clearSwathData(FCState *s);
void sendSwath(FCJob *job);
void sendPendingSwath(FCJob *job);

// --- fccommand: the channel and the short commands ---------------------------
void recordWriteProc(WriteProc proc);
int32_t writeCommand(FCJob *job, const uint8_t *bytes, uint32_t count);
void sendPaperAdvance(FCJob *job);
int32_t sendEject(FCJob *job);
int32_t sendPageStartMode(FCJob *job);
int32_t sendCarrierCommand(FCJob *job, uint8_t parameter);

// --- allocation: the C runtime heap, with a hook for tests ------------------
void *fcAllocate(size_t bytes);
void fcRelease(void *block);

} // namespace fc

#endif // FCSTATE_H
