// fcprint - strip intake, the row store, bands and their flush, and swath
// planning: the scheduler, nozzle assignment and the pass states.
#include "fcstate.h"

#include <bit>
#include <cassert>
#include <cstring>

#if defined(FC_SIMD_AVX2)
#include <immintrin.h>
#endif

namespace fc {

// Turns incoming raster rows into swaths. FCOutputStrip checks a strip, fills short gaps with
// blank rows and hands each row to storeRow, which copies it into the plane rings and starts
// runSwaths when enough rows have come in. That scheduler loops over assignNozzles, which picks
// the paper advance and the rows in reach, planGroup, which measures and composes, and
// advancePassStates, which retires printed rows and says how many more are needed. A composed
// swath waits in the command buffer until the next one with ink or the final flush sends it. Rows
// must arrive in rising order on an open page.
[[gnu::used]] static const char moduleIdent[] = "fcprint.obj: FC_VERSION 3.64,  18-Feb-98";

namespace {
// A gap of missing rows up to this long is filled with blank rows; a longer
// one flushes the band and starts a new one.
int32_t longGapAfter(const FCState *s)
{
    // With a 65-row ring the limit is 125.
    return s->ringRows + 60;
}

// Planning iterations one scheduler run may make before it gives up.  Within
// the calling contract a run needs a handful (four at the start of a
// four-pass page); the bound only keeps a damaged state from hanging the host.
constexpr int maxPlanningIterations = 1024;

// How far a flush may move its working row past the last row stored.  A band
// is printed within a few hundred rows; FC_MAX_ROW keeps this inside int32.
constexpr int32_t maxFlushReach = 65536 - 64;

int planeNozzles(const FCState *s, int p)
{
    return wrap16(s->baseNozzles + s->extraNozzles[p]);
}

bool isFirstPass(uint8_t state)
{
    return state == passOnly || state == passFirstOfTwo || state == passFirstOfFour;
}

// States 0, 2 and 6 end the one-, two- and four-pass sequences; advancePassStates adds one to any
// other unfinished state, so the values within a sequence must stay consecutive.
bool isLastPass(uint8_t state)
{
    return state == 0 || state == 2 || state == 6;
}

uint16_t wordAt(const uint8_t *bytes, int word)
{
    return static_cast<uint16_t>(bytes[2 * word] | bytes[2 * word + 1] << 8);
}

// Planes of a plane group, [first, first + count).
struct GroupPlanes {
    int first;
    int count;
};

// Black is plane 3 on a four-plane job and plane 0 on a single-plane one.
GroupPlanes planesOf(const FCState *s, int16_t group)
{
    switch (group) {
    case colorGroup: return {0, 3};
    case secondColorGroup: return {3, 3};
    default: return {s->sizedPlaneCount == 4 ? 3 : 0, 1};
    }
}
} // namespace

// --- strip intake -------------------------------------------------------------

namespace {
int16_t clampToRow(int32_t bound, int16_t bytesPerRow)
{
    // The wrap comes before the clamp: 70000 becomes 4464, and a value that wraps negative becomes
    // 0.
    const int16_t v = wrap16(bound); // the bound is a 16-bit value in a 32-bit slot
    return v < 0 ? 0 : v > bytesPerRow ? bytesPerRow : v;
}

// Widen [begin, end) to whole words; each byte gained is zeroed in every plane.
void alignRange(FCState *s, uint8_t *strip, int16_t &begin, int16_t &end)
{
    // A range of [3, 7) becomes [2, 8), with bytes 2 and 7 cleared in the host's own strip. Rows
    // have an even byte count, so an odd end lies below bytesPerRow and the cleared byte stays
    // inside the plane's row.
    const int planes = s->sizedPlaneCount;
    if (begin % 2 != 0) {
        --begin;
        for (int i = 0; strip != nullptr && i < planes; ++i)
            strip[static_cast<int32_t>(i) * s->bytesPerRow + begin] = 0;
    }
    if (end % 2 != 0) {
        for (int i = 0; strip != nullptr && i < planes; ++i)
            strip[static_cast<int32_t>(i) * s->bytesPerRow + end] = 0;
        ++end;
    }
}

bool stripAccepted(const FCState *s, const uint8_t *strip, int32_t row, int16_t begin, int16_t end)
{
    if (s->pageOpen == 0 || row < 0 || row > FC_MAX_ROW || row <= s->lastRow)
        return false;
    // A null strip is allowed with an empty range and stands for a blank row.
    return strip != nullptr || begin >= end;
}
} // namespace

// Returns 0 whether the row was taken or refused. The strip is read during the call only; inputRow
// is cleared before returning.
extern "C" FC_API int16_t FC_CALL FCOutputStrip(FCJob *job, uint8_t *strip, int32_t row,
                                                int32_t byteBegin, int32_t byteEnd)
{
    if (job == nullptr || job->state == nullptr)
        return 0;
    FCState *s = fcState(job);
    int16_t begin = clampToRow(byteBegin, s->bytesPerRow);
    int16_t end = clampToRow(byteEnd, s->bytesPerRow);
    if (!stripAccepted(s, strip, row, begin, end))
        return 0;

    s->inputRow = strip;
    // Done after the checks, so a refused strip is not written to.
    alignRange(s, strip, begin, end);

    const int32_t gap = row - s->lastRow;
    if (gap >= 2 && gap <= longGapAfter(s)) {
        for (int32_t skipped = s->lastRow + 1; skipped < row; ++skipped) {
            // lastRow moves before the store because storeRow may start the scheduler, which plans
            // up to lastRow. The range [bytesPerRow, 0) is empty, so the strip is not read for
            // these rows.
            s->lastRow = skipped;
            storeRow(job, skipped, s->bytesPerRow, 0);
        }
    } else if (gap > longGapAfter(s)) {
        // The flush prints what the band still holds before bandReset forgets it. With lastRow 99,
        // row 300 and a flush that moved 40 rows, the flush ends at row 139 and the new base is
        // 299, so 201 - 40 - 1 = 160 rows are added to the advance.
        const int16_t flushed = flushBand(job, 0);
        bandReset(row, job);
        // The rows passed over between the flush and the new band.
        s->advanceSinceSwath = wrap16(
            static_cast<int32_t>(static_cast<uint32_t>(s->advanceSinceSwath) +
                                 static_cast<uint32_t>(gap) - static_cast<uint32_t>(flushed) - 1u));
    }
    s->lastRow = row;
    storeRow(job, row, begin, end);
    s->inputRow = nullptr;
    return 0;
}

// --- row store ------------------------------------------------------------------

namespace {
// Eight bytes at once: the scans below test four words per step and only
// look at single words where the ink begins or ends.
uint64_t fourWordsAt(const uint8_t *bytes, int word)
{
    uint64_t v;
    std::memcpy(&v, bytes + 2 * word, sizeof v);
    return v;
}

// Byte offset of the first non-zero word in [w0, wLim), or bytesPerRow.
int16_t findLeftEdge(const uint8_t *plane, int16_t w0, int16_t wLim, int16_t bytesPerRow)
{
    int w = w0;
    while (w + 4 <= wLim && fourWordsAt(plane, w) == 0)
        w += 4;
    for (; w < wLim; ++w)
        if (wordAt(plane, w) != 0)
            return wrap16(2 * w);
    return bytesPerRow;
}

// Byte offset just past the last non-zero word in [left / 2, wLast], or 0.
int16_t findRightEdge(const uint8_t *plane, int16_t wLast, int16_t left)
{
    const int low = left / 2;
    int w = wLast;
    while (w - 3 >= low && fourWordsAt(plane, w - 3) == 0)
        w -= 4;
    for (; w >= low; --w)
        if (wordAt(plane, w) != 0)
            return wrap16(2 * w + 2);
    return 0;
}

void fillSlot(uint8_t *slot, const uint8_t *plane, int16_t left, int16_t right, int16_t bytesPerRow)
{
    if (wrap16(right - left) > 0) {
        std::memset(slot, 0, static_cast<size_t>(left));
        std::memcpy(slot + left, plane + left, static_cast<size_t>(right - left));
        std::memset(slot + right, 0, static_cast<size_t>(bytesPerRow - right));
    } else {
        std::memset(slot, 0, static_cast<size_t>(bytesPerRow));
    }
}

#if defined(FC_SIMD_AVX2)
// A bit pair for each word of the 32 bytes at bytes, set where the word is
// not zero.
[[gnu::target("avx2")]] uint32_t inkedWordsAt(const uint8_t *bytes)
{
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(bytes));
    return ~static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi16(v, _mm256_setzero_si256())));
}

// Whether the 128 bytes at bytes are all zero.
[[gnu::target("avx2")]] bool blank128At(const uint8_t *bytes)
{
    const __m256i *v = reinterpret_cast<const __m256i *>(bytes);
    const __m256i any =
        _mm256_or_si256(_mm256_or_si256(_mm256_loadu_si256(v), _mm256_loadu_si256(v + 1)),
                        _mm256_or_si256(_mm256_loadu_si256(v + 2), _mm256_loadu_si256(v + 3)));
    return _mm256_testz_si256(any, any) != 0;
}

// The range [begin, end), even bounds and at least 32 bytes, is copied whole
// (outside the ink the strip is zero, as the slot must be) and the ink is
// then found 32 bytes at a time inward from both ends of the strip, which
// the copy has just brought in: reading the strip in order first is what
// keeps the row store near a copy.
[[gnu::target("avx2")]] RowInk copyRangeAvx2(uint8_t *slot, const uint8_t *plane, int begin,
                                             int end, int16_t bytesPerRow)
{
    if (begin > 0)
        std::memset(slot, 0, static_cast<size_t>(begin));
    std::memcpy(slot + begin, plane + begin, static_cast<size_t>(end - begin));
    if (end < bytesPerRow)
        std::memset(slot + end, 0, static_cast<size_t>(bytesPerRow - end));
    int b = begin;
    uint32_t inked = inkedWordsAt(plane + b);
    if (inked == 0) {
        while (b + 128 <= end && blank128At(plane + b))
            b += 128;
        b = b + 32 <= end ? b : end - 32;
        inked = inkedWordsAt(plane + b);
    }
    while (inked == 0 && b + 32 < end) {
        b = b + 64 <= end ? b + 32 : end - 32;
        inked = inkedWordsAt(plane + b);
    }
    if (inked == 0)
        return {bytesPerRow, 0};
    const int left = b + std::countr_zero(inked);
    // The scan ends at the latest with the 32 bytes that hold left.
    int e = end;
    inked = inkedWordsAt(plane + e - 32);
    if (inked == 0) {
        while (e - 128 > left && blank128At(plane + e - 128))
            e -= 128;
        e = e - 32 >= begin ? e : begin + 32;
        inked = inkedWordsAt(plane + e - 32);
    }
    while (inked == 0 && e - 32 > left) {
        e = e - 64 >= begin ? e - 32 : begin + 32;
        inked = inkedWordsAt(plane + e - 32);
    }
    return {wrap16(left), wrap16(e - std::countl_zero(inked))};
}
#endif
} // namespace

RowInk copyRowPortable(uint8_t *slot, const uint8_t *plane, int16_t begin, int16_t end,
                       int16_t bytesPerRow)
{
    const int16_t w0 = wrap16(begin / 2);
    const int16_t wLim = wrap16((end + 1) / 2);
    const int16_t wLast = wrap16((end - 1) / 2);
    const int16_t left = plane ? findLeftEdge(plane, w0, wLim, bytesPerRow) : bytesPerRow;
    const int16_t right = plane && left < bytesPerRow ? findRightEdge(plane, wLast, left) : 0;
    fillSlot(slot, plane, left, right, bytesPerRow);
    return {left, right};
}

namespace {
#if defined(FC_SIMD_AVX2)
// The AVX2 copy takes even ranges of 32 bytes and more; the portable one the
// rest.
RowInk copyRowAvx2(uint8_t *slot, const uint8_t *plane, int16_t begin, int16_t end,
                   int16_t bytesPerRow)
{
    if (plane != nullptr && begin % 2 == 0 && end % 2 == 0 && end - begin >= 32)
        return copyRangeAvx2(slot, plane, begin, end, bytesPerRow);
    return copyRowPortable(slot, plane, begin, end, bytesPerRow);
}
#endif

constexpr fcsimd::Kernel<RowCopyFn> kRowCopies[] = {
#if defined(FC_SIMD_AVX2)
    {fcsimd::Isa::Avx2, copyRowAvx2},
#endif
    {fcsimd::Isa::Portable, copyRowPortable},
};
} // namespace

RowInk copyRowFast(uint8_t *slot, const uint8_t *plane, int16_t begin, int16_t end,
                   int16_t bytesPerRow)
{
    static const RowCopyFn chosen = fcsimd::pick(kRowCopies).fn;
    return chosen(slot, plane, begin, end, bytesPerRow);
}

namespace {
RowCopyFn activeRowCopy = copyRowFast;
} // namespace

void fcTestUseRowCopy(RowCopyFn copy)
{
    activeRowCopy = copy;
}

void storeRow(FCJob *job, int32_t row, int16_t begin, int16_t end)
{
    FCState *s = fcState(job);
    const int16_t pos = ringPos(s, row);
    int16_t offset = 0;
    for (int16_t p = s->planeBegin; p < s->planeEnd;
         ++p, offset = wrap16(offset + s->bytesPerRow)) {
        // A blank row (or an empty range) reads nothing from the strip.
        const uint8_t *plane = s->inputRow != nullptr ? s->inputRow + offset : nullptr;
        const RowInk ink = activeRowCopy(bandSlot(s, p, row), plane, begin, end, s->bytesPerRow);
        s->rowLeft[p][pos] = ink.left;
        s->rowRight[p][pos] = ink.right;
        s->rowsStored[p] = row + 1;
    }
    setInitialPassState(job, pos);
    ++s->rowsSinceSwath;
    // rowsSinceSwath % swathInterval == 0: the scheduler leaves the interval
    // ahead of the count, so the division is needed only past it.
    if (s->rowsSinceSwath == s->swathInterval ||
        (s->rowsSinceSwath > s->swathInterval && s->rowsSinceSwath % s->swathInterval == 0))
        runSwaths(job, s->lastRow, 0);
}

// --- bands ------------------------------------------------------------------------

void bandReset(int32_t start, FCJob *job)
{
    FCState *s = fcState(job);
    s->swathInterval = static_cast<uint16_t>(s->baseNozzles);
    s->rowsSinceSwath = 0;
    s->bandBaseRow = start - 1;
    for (int16_t p = s->planeBegin; p < s->planeEnd; ++p) {
        s->rowsStored[p] = 0;
        s->passRows[p] = 0;
        // Ring positions not yet filled count as finished and so ask for no nozzle.
        std::memset(s->rowPassState[p], passFinished, static_cast<size_t>(s->ringRows));
        s->printedThrough[p] = start;
    }
}

// Moves a working row past lastRow, as if more rows had arrived, until each plane has printed all
// it stored, and returns the distance moved. With 10 rows since the reset and an interval of 16,
// the first step is 6; later steps are the rowsToGo of the run before.
int16_t flushBand(FCJob *job, int16_t final)
{
    FCState *s = fcState(job);
    int32_t total = 0;
    int32_t row = s->lastRow;
    for (int16_t p = s->planeBegin; p < s->planeEnd; ++p) {
        assert(s->printedThrough[p] <= s->rowsStored[p]);
        while (s->rowsStored[p] != s->printedThrough[p] && total < maxFlushReach) {
            const int32_t step = s->swathInterval - s->rowsSinceSwath;
            row += step;
            total += step;
            s->rowsSinceSwath = s->swathInterval;
            runSwaths(job, row, 0);
        }
    }
    if (final == 1)
        total += runSwaths(job, row, 1);
    return wrap16(total);
}

// The eject goes out even when no page is open; only the flush depends on pageOpen.
extern "C" FC_API int32_t FC_CALL FCEndPage(FCJob *job)
{
    if (job == nullptr || job->state == nullptr)
        return 0;
    FCState *s = fcState(job);
    if (s->pageOpen != 0) {
        flushBand(job, 1);
        s->pageOpen = 0;
    }
    return sendEject(job);
}

// --- swath scheduler ----------------------------------------------------------------

void measureSwath(FCJob *job, int16_t group)
{
    FCState *s = fcState(job);
    int16_t left = s->bytesPerRow;
    int16_t right = 0;
    const GroupPlanes planes = planesOf(s, group);
    for (int p = planes.first; p < planes.first + planes.count; ++p) {
        const uint16_t rows = static_cast<uint16_t>(s->passRows[p]);
        const int32_t first = s->bandBaseRow - s->planeLag[p] - rows + 1;
        const int16_t *rowLeft = s->rowLeft[p];
        const int16_t *rowRight = s->rowRight[p];
        for (RingCursor r(s, first); r.row < first + rows && r.row <= s->lastRow; r.next()) {
            if (r.row < 0)
                continue;
            if (rowLeft[r.pos] < left)
                left = rowLeft[r.pos];
            if (rowRight[r.pos] > right)
                right = rowRight[r.pos];
        }
    }
    s->swathLeft = left;
    s->swathRight = right;
}

namespace {
// Measure a group and, when it has ink, send the waiting swath and compose
// this one; the advance so far goes with the swath just composed.
void planGroup(FCJob *job, int16_t group)
{
    FCState *s = fcState(job);
    measureSwath(job, group);
    if (s->swathLeft >= s->swathRight)
        return;
    // The waiting swath must leave before composing, which reuses the command buffer. Measuring
    // first does it no harm, since its record is built from column fields that composing sets.
    if (s->swathPending == 1)
        sendPendingSwath(job);
    s->swathPending = composeSwath(job, group);
    // A group whose masked rows give no dots leaves the advance to build up for the next swath.
    // When colour and black are both composed in one step, the second carries an advance of 0 and
    // prints on the same paper position.
    if (s->swathPending == 1) {
        s->pendingAdvance = wrap16(s->pendingAdvance + s->advanceSinceSwath);
        s->advanceSinceSwath = 0;
    }
}
} // namespace

int16_t runSwaths(FCJob *job, int32_t row, uint8_t final)
{
    FCState *s = fcState(job);
    if (s->swathPending == 1 && final == 1) {
        sendPendingSwath(job);
        s->swathPending = 0;
    }
    uint16_t advance = 0;
    uint16_t rowsToGo = 0;
    // A result of 0 means the rows at hand already allow another swath. On a two-pass colour page
    // the first run, at row 15, advances 8, gets 0, advances 8 more and then gets 8.
    for (int iteration = 0; iteration < maxPlanningIterations && rowsToGo == 0; ++iteration) {
        advance = assignNozzles(job, row);
        s->advanceSinceSwath = wrap16(s->advanceSinceSwath + advance);
        switch (s->sizedPlaneCount) {
        case 1: planGroup(job, blackGroup); break;
        case 3: planGroup(job, colorGroup); break;
        case 4:
            planGroup(job, colorGroup);
            planGroup(job, blackGroup);
            break;
        case 6:
            planGroup(job, colorGroup);
            planGroup(job, secondColorGroup);
            break;
        }
        rowsToGo = advancePassStates(job, row);
    }
    assert(rowsToGo != 0);
    // Counted from the band's start, so storeRow runs again after rowsToGo more rows: 16 + 8 = 24.
    // At least 1 is added, which keeps flushBand moving.
    s->swathInterval = s->rowsSinceSwath + (rowsToGo != 0 ? rowsToGo : 1);
    return wrap16(advance);
}

// --- nozzle assignment ------------------------------------------------------------------

uint16_t assignNozzles(FCJob *job, int32_t row)
{
    FCState *s = fcState(job);
    uint16_t advance = static_cast<uint16_t>(s->baseNozzles);
    bool printNow[fcMaxPlanes] = {};
    uint16_t trialAdvance[fcMaxPlanes] = {};
    uint16_t frontIndex[fcMaxPlanes] = {};

    for (int16_t p = s->planeBegin; p < s->planeEnd; ++p) {
        const int16_t nozzles = wrap16(planeNozzles(s, p));
        const int32_t front = s->printedThrough[p];
        int32_t reach = row - s->planeLag[p]; // the newest row the plane's nozzles reach
        if (front == s->rowsStored[p] || reach < front) {
            frontIndex[p] = 0;
            trialAdvance[p] = static_cast<uint16_t>(nozzles);
        } else {
            const int32_t bottom = reach - nozzles + 1;
            int16_t index = nozzles;
            const uint8_t *passState = s->rowPassState[p];
            for (RingCursor r(s, reach); r.row >= bottom && r.row >= front; r.previous()) {
                index = wrap16(index - 1);
                const uint8_t state = passState[r.pos];
                if (state == passFinished)
                    continue;
                const int16_t threshold = s->passThreshold[s->planeHeadKind[p]][state & 15];
                if (index <= threshold) {
                    reach -= threshold - index; // the row must not go below its threshold
                    index = threshold;
                    printNow[p] = true;
                } else if (index <= threshold + 2) {
                    printNow[p] = true;
                }
            }
            frontIndex[p] = static_cast<uint16_t>(index);
            trialAdvance[p] = wrapU16(reach + s->planeLag[p] - s->bandBaseRow);
        }
        if (trialAdvance[p] < advance)
            advance = trialAdvance[p];
    }

    s->bandBaseRow += advance;
    bool groupPrints[2] = {};
    for (int16_t p = s->planeBegin; p < s->planeEnd; ++p)
        if (printNow[p])
            groupPrints[p / 3] = true;

    for (int16_t p = s->planeBegin; p < s->planeEnd; ++p) {
        const int32_t front = s->printedThrough[p];
        const int32_t base = s->bandBaseRow - s->planeLag[p];
        int16_t nozzle = wrap16(trialAdvance[p] + frontIndex[p] - advance);
        if (!groupPrints[p / 3] || front == s->rowsStored[p] || base < front) {
            s->passRows[p] = 0;
            continue;
        }
        s->passRows[p] = wrap16(s->extraNozzles[p] - nozzle + s->baseNozzles);
        const int32_t first = base - static_cast<uint16_t>(s->passRows[p]) + 1;
        for (RingCursor r(s, first); r.row <= base && r.row != s->rowsStored[p];
             r.next(), nozzle = wrap16(nozzle + 1)) {
            if (r.row >= 0 && isFirstPass(s->rowPassState[p][r.pos]))
                s->rowNozzle[p][r.pos] = nozzle;
        }
    }
    return advance;
}

// --- pass states and shingling tables ------------------------------------------------------

void buildShinglingTables(FCJob *job, uint8_t planeCount)
{
    FCState *s = fcState(job);
    switch (planeCount) {
    case 1: s->blackPenNozzles = s->dataMode == 2 ? 56 : 48; break;
    case 3:
    case 6: s->colorPenNozzles = 16; break;
    case 4:
        s->blackPenNozzles = 48;
        s->colorPenNozzles = 16;
        break;
    default: break;
    }
    // The masks of a set do not overlap and together cover all 16 bits, so each dot is printed in
    // exactly one pass.
    static constexpr uint16_t twoPassMasks[2] = {0xAAAA, 0x5555};
    static constexpr uint16_t fourPassMasks[4] = {0x8888, 0x4444, 0x2222, 0x1111};
    std::memcpy(s->maskTables[0], twoPassMasks, sizeof twoPassMasks);
    std::memcpy(s->maskTables[2], fourPassMasks, sizeof fourPassMasks);

    static constexpr int16_t referenceNozzles[3] = {16, 56, 48};
    for (int kind = 0; kind < 3; ++kind) {
        const int16_t b = referenceNozzles[kind];
        // The lowest nozzle a row may sit on in each state, leaving enough travel for its
        // remaining passes. For 48 nozzles the entries are 0, 24, 0, 36, 24, 12 and 0. The order
        // of kinds must match planeHeadKind.
        int16_t *t = s->passThreshold[kind];
        t[0] = 0;
        t[1] = wrap16(b / 2);
        t[2] = 0;
        t[3] = wrap16(b - b / 4);
        t[4] = wrap16(b - 2 * b / 4);
        t[5] = wrap16(b - 3 * b / 4);
        t[6] = 0;
    }
}

void setInitialPassState(FCJob *job, int16_t pos)
{
    FCState *s = fcState(job);
    const uint8_t state = job->passMode == 1   ? passFirstOfTwo
                          : job->passMode == 2 ? passFirstOfFour
                                               : passOnly;
    for (int16_t p = s->planeBegin; p < s->planeEnd; ++p)
        s->rowPassState[p][pos] = state;
}

uint16_t advancePassStates(FCJob *job, int32_t row)
{
    FCState *s = fcState(job);
    uint16_t result = static_cast<uint16_t>(s->baseNozzles);
    for (int16_t p = s->planeBegin; p < s->planeEnd; ++p) {
        const int32_t front = s->printedThrough[p];
        const int32_t stored = s->rowsStored[p];
        if (front == stored)
            continue;
        const uint16_t rows = static_cast<uint16_t>(s->passRows[p]);
        bool stepped = false;
        for (RingCursor r(s, front); r.row < front + rows && r.row != stored; r.next()) {
            uint8_t &state = s->rowPassState[p][r.pos];
            if (isLastPass(state))
                state = passFinished;
            if (state == passFinished) {
                if (!stepped)
                    ++s->printedThrough[p];
            } else {
                ++state;
                stepped = true;
            }
        }
        const int32_t newFront = s->printedThrough[p];
        const int32_t nozzles = planeNozzles(s, p);
        const uint16_t toGo = newFront == stored
                                  ? static_cast<uint16_t>(nozzles)
                                  : wrapU16(s->planeLag[p] - row + newFront + nozzles - 1);
        if (toGo < result)
            result = toGo;
    }
    return result;
}

} // namespace fc
