// fcrotate - the swath composer (raster rows rotated into nozzle columns
// under the pass masks, dots counted) and the swath record that carries it.
#include "fcstate.h"
#include "fctesthooks.h"

#include <cstring>

[[gnu::used]] static const char moduleIdent[] = "fcrotate.obj: FC_VERSION 3.64,  18-Feb-98";

namespace {
ComposeFn activeComposer = composeSwathReference;

// What a plane group looks like in a swath.
struct GroupLayout {
    int firstPlane;
    int planeCount;
    int16_t nozzles; // per plane
    uint8_t bytesPerColumn;
    uint8_t penSelect;
    int16_t extraColumns; // the middle colour plane's shift
};

GroupLayout layoutOf(const FCState *s, int16_t group)
{
    const int16_t shift = wrap16(18 * s->dataDepth);
    switch (group) {
    case colorGroup: return {0, 3, s->colorPenNozzles, 6, 3, shift};
    case secondColorGroup: return {3, 3, s->colorPenNozzles, 6, 2, shift};
    default: {
        const bool wide = s->sizedPlaneCount == 1 && s->dataMode == 2; // 56 nozzles
        return {s->sizedPlaneCount == 4 ? 3 : 0,    1, s->blackPenNozzles,
                static_cast<uint8_t>(wide ? 7 : 6), 1, 0};
    }
    }
}

// The pass mask of a row from its state and first-pass nozzle; 0xFFFF for
// the only pass.
uint16_t passMask(const FCState *s, uint8_t state, uint16_t firstNozzle)
{
    switch (state) {
    case 0: return 0xFFFF;
    case 1: return s->maskTables[0][firstNozzle % 2];
    case 2: return s->maskTables[0][(firstNozzle + 1) % 2];
    default: return s->maskTables[2][(firstNozzle + state - 3) % 4];
    }
}

// Set up the group's header fields and the swath's column range.
void setSwathColumns(FCState *s, const GroupLayout &g)
{
    s->bytesPerColumn = g.bytesPerColumn;
    s->penSelect = g.penSelect;
    s->headerFlag7 = s->qualityCopy != 0 ? 1 : 0;
    s->swathStartColumn = wrapU16(s->originColumn + 8 * s->swathLeft);
    s->swathColumns = wrapU16(8 * (s->swathRight - s->swathLeft) + g.extraColumns);
    s->swathEndColumn = wrapU16(s->swathStartColumn + s->swathColumns - 1);
}
} // namespace

void fcTestUseComposer(ComposeFn composer)
{
    activeComposer = composer;
}

uint8_t composeSwath(FCJob *job, int16_t group)
{
    return activeComposer(job, group);
}

void clearSwathData(FCState *s)
{
    std::memset(s->commandBuffer + fcHeaderBytes, 0,
                static_cast<size_t>(s->commandBufferSize - fcHeaderBytes));
}

// The clear composer: one test and one OR per dot.
uint8_t composeSwathReference(FCJob *job, int16_t group)
{
    FCState *s = fcState(job);
    const GroupLayout g = layoutOf(s, group);
    setSwathColumns(s, g);
    clearSwathData(s);

    uint8_t *data = s->commandBuffer + fcHeaderBytes;
    const uint16_t firstWord = static_cast<uint16_t>(s->swathLeft) / 2;
    const uint16_t endWord = static_cast<uint16_t>(s->swathRight + 1) / 2;
    uint32_t dots[fcMaxPlanes] = {};
    const bool hasExtent = s->swathRight > s->swathLeft;

    for (int p = g.firstPlane; hasExtent && p < g.firstPlane + g.planeCount; ++p) {
        const uint16_t rows = static_cast<uint16_t>(s->passRows[p]);
        const int32_t stored = s->rowsStored[p];
        const int shift = (p == 1 || p == 4) && group != blackGroup ? g.extraColumns : 0;
        for (int i = 0; i < rows; ++i) {
            const int32_t r = s->printedThrough[p] + i;
            if (r == stored)
                break;
            const int nozzle = g.nozzles - rows + i;
            if (r < 0 || nozzle < 0)
                continue;
            const int16_t pos = ringPos(s, r);
            const uint8_t state = s->rowPassState[p][pos];
            if (state == passFinished)
                continue;
            const uint16_t mask = passMask(s, state, static_cast<uint16_t>(s->rowNozzle[p][pos]));
            const int columnWord = group == blackGroup   ? nozzle / 16
                                   : group == colorGroup ? 2 - p
                                                         : 5 - p;
            const uint8_t *slot = bandSlot(s, p, r);
            const int byteInColumn = 2 * columnWord + (nozzle % 16) / 8;
            const uint8_t bit = static_cast<uint8_t>(0x80 >> (nozzle % 8));
            for (int w = firstWord; w < endWord; ++w) {
                const uint16_t v =
                    static_cast<uint16_t>((slot[2 * w] | slot[2 * w + 1] << 8) & mask);
                if (v == 0)
                    continue;
                for (int px = 0; px < 16; ++px) {
                    if ((v & s->pixelBits[px]) == 0)
                        continue;
                    const int column = 16 * (w - firstWord) + px + shift;
                    data[column * g.bytesPerColumn + byteInColumn] |= bit;
                    ++dots[p];
                }
            }
        }
    }

    bool inked = false;
    for (int p = 0; p < fcMaxPlanes; ++p) {
        if (dots[p] != 0) {
            s->inkDots[p] += dots[p];
            inked = true;
        }
    }
    return inked && hasExtent ? 1 : 0;
}

// --- the swath record ---------------------------------------------------------

void sendSwath(FCJob *job)
{
    FCState *s = fcState(job);
    uint8_t *h = s->commandBuffer;
    const uint16_t length = wrapU16(fcHeaderBytes + s->bytesPerColumn * s->swathColumns);
    const auto put16 = [h](int at, uint16_t v) {
        h[at] = static_cast<uint8_t>(v >> 8);
        h[at + 1] = static_cast<uint8_t>(v & 0xFF);
    };
    h[0] = 0x1B;
    h[1] = 0x2A;
    h[2] = 0x04;
    put16(3, length);
    h[5] = s->qualityCopy == 0 ? 1 : 0;
    h[6] = s->dataMode == 3 ? 2 : 1;
    h[7] = s->headerFlag7;
    h[8] = s->penSelect == 1 ? 1 : 0;
    h[9] = s->bytesPerColumn;
    h[10] = 0x11;
    put16(11, s->swathColumns);
    put16(13, s->swathStartColumn);
    put16(15, s->swathEndColumn);
    put16(17, 0);
    static constexpr uint8_t trailer[7] = {0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    std::memcpy(h + 19, trailer, sizeof trailer);
    writeCommand(job, h, length);
}

void sendPendingSwath(FCJob *job)
{
    sendPaperAdvance(job);
    sendSwath(job);
}
