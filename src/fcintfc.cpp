// fcintfc - the entry points, the formatter state, its buffers and page
// setup.
#include "fc_limits.h"
#include "fcstate.h"
#include "fctesthooks.h"

#include <cstdlib>
#include <cstring>

namespace fc {

// Owns a job's formatter state from FCStartDoc to FCEndDoc. FCStartDoc records the write callback,
// drops any earlier state, then allocates a zeroed state and its buffers. FCStartPage goes through
// pageSetup, which reuses those buffers or rebuilds them when the settings changed, then resets
// the per-page fields and sends the page-start commands. Blocks are obtained and freed through one
// counted pair of functions, so the test hooks can make an allocation fail or compare the totals.
[[gnu::used]] static const char moduleIdent[] = "fcintfc.obj: FC_VERSION 3.64,  18-Feb-98";

// --- allocation -------------------------------------------------------------

namespace {
int failAllocationAt = 0; // countdown to the allocation that fails; 0 = never
int allocations = 0;
int releases = 0;
size_t recentSizes[64];
} // namespace

// With n = 1 the next allocation fails; with n = 3 two succeed and the third fails. The countdown
// then rests at 0, so later ones go through again.
void fcTestFailAllocation(int n)
{
    failAllocationAt = n;
}
int fcTestAllocations()
{
    return allocations;
}
int fcTestReleases()
{
    return releases;
}
// Sizes are kept for the first 64 successful allocations since the last reset; other indexes give
// 0.
size_t fcTestAllocationSize(int index)
{
    return index >= 0 && index < allocations && index < 64 ? recentSizes[index] : 0;
}
// Leaves a pending failAllocationAt countdown running. Blocks allocated before the reset still
// count as releases when freed after it.
void fcTestResetCounters()
{
    allocations = 0;
    releases = 0;
}

// Every block comes zero-filled from the C runtime heap.
void *fcAllocate(size_t bytes)
{
    if (failAllocationAt > 0 && --failAllocationAt == 0)
        return nullptr;
    void *block = std::calloc(1, bytes);
    if (block != nullptr) {
        if (allocations < 64)
            recentSizes[allocations] = bytes;
        ++allocations;
    }
    return block;
}

// Null is ignored and not counted, so releases matches allocations once all blocks counted since a
// reset are freed.
void fcRelease(void *block)
{
    if (block == nullptr)
        return;
    ++releases;
    std::free(block);
}

// --- state and buffers --------------------------------------------------------

namespace {
constexpr uint8_t modeFromQuality(uint8_t qualityLevel)
{
    return qualityLevel == 4 ? 3 : 2;
}

// Indexed by pixel within a 16-pixel word. Words are read low byte first, so pixel 0, the top bit
// of the first byte, is 0x0080 and pixel 8 is 0x8000.
constexpr uint16_t bitTable[16] = {0x0080, 0x0040, 0x0020, 0x0010, 0x0008, 0x0004, 0x0002, 0x0001,
                                   0x8000, 0x4000, 0x2000, 0x1000, 0x0800, 0x0400, 0x0200, 0x0100};

// Each ring is longer than its plane's lag plus nozzles: plane 1 needs 20 + 16 = 36 of its 45
// rows, plane 2 needs 40 + 16 = 56 of 65.
constexpr int32_t planeRingRowsOf[6] = {65, 45, 65, 65, 45, 65};

// The job's width and plane count can be formatted: a supported plane count
// and a non-zero width whose widest swath record fits 16 bits.
bool settingsAccepted(const FCJob *job)
{
    // Rows are handled as whole 16-bit words, and width >> 4 would drop a remainder.
    if (job->pixelWidth == 0 || job->pixelWidth % 16 != 0)
        return false;
    const uint16_t widest = FCMaxPixelWidth(job->planeCount, job->qualityLevel);
    return widest != 0 && job->pixelWidth <= widest;
}

// Point the fields that live in the table block into it.
void carveTableBlock(FCState *s, uint8_t planeCount)
{
    uint8_t *block = s->tableBlock;
    const int r = s->ringRows;
    const int p = planeCount;
    s->pixelBits = reinterpret_cast<uint16_t *>(block);
    s->nozzleBits = reinterpret_cast<uint16_t *>(block + 32);
    for (int k = 0; k < 10; ++k)
        s->maskTables[k] = reinterpret_cast<uint16_t *>(block + 64 + 40 * k);
    // For 4 planes of 65 rows, left starts at 464, right at 984, nozzle at 1504 and passState at
    // 2024, ending at 2284. The byte-sized states come last, so the 16-bit arrays keep even
    // offsets.
    uint8_t *left = block + 464;
    uint8_t *right = left + 2 * r * p;
    uint8_t *nozzle = right + 2 * r * p;
    uint8_t *passState = nozzle + 2 * r * p;
    for (int plane = 0; plane < p; ++plane) {
        s->rowLeft[plane] = reinterpret_cast<int16_t *>(left + 2 * r * plane);
        s->rowRight[plane] = reinterpret_cast<int16_t *>(right + 2 * r * plane);
        s->rowNozzle[plane] = reinterpret_cast<int16_t *>(nozzle + 2 * r * plane);
        s->rowPassState[plane] = passState + r * plane;
    }
}
} // namespace

void deriveDataMode(FCJob *job)
{
    fcState(job)->dataMode = modeFromQuality(job->qualityLevel);
}

// Frees nothing itself, so a caller holding buffers must call releaseBuffers first. On failure it
// returns 0 with buffersReady still 0 and leaves the blocks already obtained in the state, where
// releaseBuffers finds them.
int16_t allocateBuffers(FCJob *job)
{
    FCState *s = fcState(job);
    s->buffersReady = 0;
    if (!settingsAccepted(job))
        return 0;
    deriveDataMode(job);
    s->dataDepth = s->dataMode == 3 ? 2 : 1;
    s->sizedPixelWidth = job->pixelWidth;
    // Recorded before the first allocation because releaseBuffers uses it as the stride through
    // bandChunks, even after a partial failure.
    s->sizedPlaneCount = job->planeCount;

    const uint16_t width = job->pixelWidth;
    s->commandBufferSize = 7 * s->dataDepth * (static_cast<int32_t>(width) + 18) + fcHeaderBytes;
    s->wordsPerRow = wrap16(s->dataDepth * (width >> 4));
    s->bytesPerRow = wrap16(2 * s->wordsPerRow);
    s->rowsPerChunk =
        wrap16(static_cast<int32_t>(9999999u / static_cast<uint16_t>(s->bytesPerRow)));
    for (int p = 0; p < fcMaxPlanes; ++p)
        s->planeRingRows[p] = planeRingRowsOf[p];

    const int planes = s->sizedPlaneCount;
    for (int p = 0; p < planes; ++p) {
        // At width 4800 and depth 1 a row is 600 bytes and a chunk could hold 16666 rows, so
        // lastChunk is 0 and plane 0 gets one chunk of 65 rows.
        const int lastChunk = (s->planeRingRows[p] - 1) / s->rowsPerChunk;
        for (int j = 0; j <= lastChunk && p + planes * j < 60; ++j) {
            const int32_t rows =
                j < lastChunk ? s->rowsPerChunk : s->planeRingRows[p] % s->rowsPerChunk;
            void *chunk =
                fcAllocate(static_cast<size_t>(rows) * static_cast<uint16_t>(s->bytesPerRow));
            if (chunk == nullptr)
                return 0;
            s->bandChunks[p + planes * j] = static_cast<uint8_t *>(chunk);
        }
    }

    s->commandBuffer =
        static_cast<uint8_t *>(fcAllocate(static_cast<size_t>(s->commandBufferSize)));
    if (s->commandBuffer == nullptr)
        return 0;

    s->ringRows = 65;
    // 4 planes give 864 + 7 * 65 * 4 = 2684 bytes; the 7 is three 16-bit values and one state byte
    // per row and plane.
    const uint16_t tableBytes = wrapU16(864 + 7 * s->ringRows * planes);
    s->tableBlock = static_cast<uint8_t *>(fcAllocate(tableBytes));
    if (s->tableBlock == nullptr)
        return 0;
    carveTableBlock(s, s->sizedPlaneCount);
    s->buffersReady = 1;
    return 1;
}

// Pointers are nulled as they are freed, so a second call, or one after a partial allocation, is
// harmless. The state itself stays allocated.
void releaseBuffers(FCJob *job)
{
    if (job == nullptr || job->state == nullptr)
        return;
    FCState *s = fcState(job);
    const int planes = s->sizedPlaneCount;
    for (int p = 0; p < planes; ++p) {
        for (int index = p; index < 60; index += planes) {
            fcRelease(s->bandChunks[index]);
            s->bandChunks[index] = nullptr;
        }
    }
    fcRelease(s->tableBlock);
    s->tableBlock = nullptr;
    s->pixelBits = nullptr;
    s->nozzleBits = nullptr;
    for (auto &table : s->maskTables)
        table = nullptr;
    for (int p = 0; p < fcMaxPlanes; ++p) {
        s->rowLeft[p] = nullptr;
        s->rowRight[p] = nullptr;
        s->rowNozzle[p] = nullptr;
        s->rowPassState[p] = nullptr;
    }
    fcRelease(s->commandBuffer);
    s->commandBuffer = nullptr;
    s->buffersReady = 0;
}

// --- page setup -------------------------------------------------------------

namespace {
// planeHeadKind selects the row of passThreshold: 0 for 16 nozzles, 1 for 56, 2 for 48. It must
// agree with the nozzle counts set here.
void setHeadGeometry(FCState *s, uint8_t planeCount)
{
    static constexpr int32_t colourLags[6] = {0, 20, 40, 0, 20, 40};
    for (int p = 0; p < planeCount; ++p) {
        s->extraNozzles[p] = 0;
        s->planeHeadKind[p] = 0;
    }
    switch (planeCount) {
    case 1:
        s->baseNozzles = s->dataMode == 2 ? 56 : 48;
        s->planeHeadKind[0] = s->dataMode == 2 ? 1 : 2;
        s->planeLag[0] = 0;
        break;
    case 4:
        s->baseNozzles = 16;
        // Black has 16 + 32 = 48 nozzles, while baseNozzles stays 16 because it caps the advance
        // shared with the colour planes.
        s->extraNozzles[3] = 32;
        s->planeHeadKind[3] = 2;
        for (int p = 0; p < 3; ++p)
            s->planeLag[p] = colourLags[p];
        s->planeLag[3] = 0;
        break;
    default: // 3 or 6 colour planes
        s->baseNozzles = 16;
        for (int p = 0; p < planeCount; ++p)
            s->planeLag[p] = colourLags[p];
        break;
    }
}

// New buffers are needed when the data mode changed, when the host changed
// what the buffers were sized for, or when an earlier allocation failed.
bool needsNewBuffers(const FCJob *job, const FCState *s)
{
    return modeFromQuality(job->qualityLevel) != s->dataMode || s->buffersReady == 0 ||
           job->pixelWidth != s->sizedPixelWidth || job->planeCount != s->sizedPlaneCount;
}
} // namespace

int16_t pageSetup(FCJob *job)
{
    FCState *s = fcState(job);
    // Cleared first, so strips are refused if setup fails below.
    s->pageOpen = 0;
    if (needsNewBuffers(job, s)) {
        if (!settingsAccepted(job))
            return 0; // refused: the buffers and the data mode stay as they were
        releaseBuffers(job);
        if (allocateBuffers(job) == 0)
            return 0;
    }
    const uint8_t planes = s->sizedPlaneCount;

    // Makes row 0 the next expected row, with no gap to fill.
    s->lastRow = -1;
    s->qualityCopy = job->qualityLevel;
    s->swathPending = 0; // a swath never sent on the previous page is dropped
    // With leftOffset 100, depth 2 and feedFlag 0 this is 100 + 65 * 2 = 230.
    s->originColumn =
        wrapU16(job->leftOffset + (job->feedFlag != 0 ? 0 : FC_PAGE_START_MARGIN * s->dataDepth));
    s->pendingAdvance = wrap16(job->topOffset);
    s->advanceSinceSwath = 0;
    // Overwrites whatever the host left in passMode.
    job->passMode = FCPassMode(job->passClass, job->qualityLevel);
    setHeadGeometry(s, planes);
    sendPageStartMode(job);
    buildShinglingTables(job, planes);
    s->planeBegin = 0;
    s->planeEnd = planes;
    // Must follow setHeadGeometry and the plane range: it takes the first swath interval from
    // baseNozzles and resets planes planeBegin to planeEnd - 1.
    bandReset(0, job);
    std::memcpy(s->pixelBits, bitTable, sizeof bitTable);
    std::memcpy(s->nozzleBits, bitTable, sizeof bitTable);
    if (job->feedFlag != 0)
        sendEject(job);
    s->pageOpen = 1;
    return 1;
}

// --- entry points -------------------------------------------------------------

extern "C" {

// job->state must be null or a state from an earlier FCStartDoc, since FCEndDoc frees it here.
FC_API int16_t FC_CALL FCStartDoc(FCJob *job)
{
    if (job == nullptr)
        return 0;
    recordWriteProc(job->writeProc);
    FCEndDoc(job);
    auto *s = static_cast<FCState *>(fcAllocate(sizeof(FCState)));
    if (s == nullptr)
        return 0;
    job->state = s;
    // The state is kept on failure: FCStartPage sees buffersReady 0 and tries again, and FCEndDoc
    // frees it.
    if (allocateBuffers(job) == 0)
        return 0;
    for (auto &dots : s->inkDots)
        dots = 0;
    return 1;
}

FC_API int16_t FC_CALL FCStartPage(FCJob *job)
{
    if (job == nullptr || job->state == nullptr)
        return 0;
    return pageSetup(job);
}

FC_API void FC_CALL FCEndDoc(FCJob *job)
{
    if (job == nullptr || job->state == nullptr)
        return;
    releaseBuffers(job);
    fcRelease(job->state);
    job->state = nullptr;
}

// Reading resets the counters, so each call reports the dots since the previous one. Entries past
// planeCount are set to 0.
FC_API void FC_CALL FCGetInkUsage(FCJob *job, InkUsage *usage)
{
    if (usage == nullptr)
        return;
    if (job == nullptr || job->state == nullptr) {
        for (auto &dots : usage->dots)
            dots = 0;
        return;
    }
    FCState *s = fcState(job);
    const uint8_t planes = job->planeCount;
    if (planes == 1 || planes == 3 || planes == 4 || planes == 6) {
        for (int k = 0; k < fcMaxPlanes; ++k)
            usage->dots[k] = k < planes ? s->inkDots[k] : 0;
    }
    for (auto &dots : s->inkDots)
        dots = 0;
}

// Needs no formatter state, only the job's cookie and a recorded callback; the result is the
// callback's own.
FC_API int32_t FC_CALL FCEjectPage(FCJob *job)
{
    return job == nullptr ? 0 : sendEject(job);
}

FC_API int32_t FC_CALL FCInstallCartridge(FCJob *job)
{
    return job == nullptr ? 0 : sendCarrierCommand(job, 0);
}

FC_API int32_t FC_CALL FCSendCartridgeHome(FCJob *job)
{
    return job == nullptr ? 0 : sendCarrierCommand(job, 1);
}

} // extern "C"

} // namespace fc
