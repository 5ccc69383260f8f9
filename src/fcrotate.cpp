// fcrotate - the swath composer (raster rows rotated into nozzle columns
// under the pass masks, dots counted) and the swath record that carries it.
#include "fcstate.h"
#include "fctesthooks.h"

#include <bit>
#include <cstring>

#if defined(FC_SIMD_SSE2)
#include <immintrin.h>
#endif

namespace fc {

[[gnu::used]] static const char moduleIdent[] = "fcrotate.obj: FC_VERSION 3.64,  18-Feb-98";

namespace {
ComposeFn activeComposer = composeSwathFast; // tests may set another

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

// --- the fast composer --------------------------------------------------------
//
// The same swath as the reference, built a block at a time: the rows of a
// plane's window are put under their nozzles, masked a whole word at a time,
// and 8 or 16 rows by 8, 16 or 32 raster bytes are transposed into column
// bytes at once.  Every column byte of the swath comes from exactly one plane
// and nozzle octet, so blocks are stored rather than OR-ed; a block that is
// zero after masking, and the bytes outside the rows' stored ink extents
// (which the row store keeps zero), are skipped over the cleared area.

namespace {
constexpr int maxNozzles = 64; // 56 black nozzles, rounded up to whole groups of 16
constexpr int maxOctets = maxNozzles / 8;

// A plane's window by nozzle.  Nozzles without a row to print read a valid
// row under mask 0, so the kernels need no test per row.  Each octet keeps
// the union of its rows' ink extents, in raster bytes (empty: left >= right).
struct NozzleWindow {
    const uint8_t *row[maxNozzles];
    uint16_t mask[maxNozzles];
    int left[maxOctets];
    int right[maxOctets];
    int nozzles;
};

// The rows the reference would visit, with the same stops and skips; rows
// stored blank are left out.
bool gatherWindow(const FCState *s, int p, int nozzles, NozzleWindow &w)
{
    const uint8_t *idle = bandSlot(s, p, 0);
    for (int n = 0; n < maxNozzles; ++n) {
        w.row[n] = idle;
        w.mask[n] = 0;
    }
    for (int k = 0; k < maxOctets; ++k) {
        w.left[k] = s->bytesPerRow;
        w.right[k] = 0;
    }
    w.nozzles = nozzles;
    bool any = false;
    const uint16_t rows = static_cast<uint16_t>(s->passRows[p]);
    const int32_t stored = s->rowsStored[p];
    // Nozzles rise with the rows, so an octet's extent is kept in hand until
    // the walk leaves it.
    int octet = 0;
    int octetLeft = s->bytesPerRow;
    int octetRight = 0;
    RingCursor r(s, s->printedThrough[p]);
    for (int i = 0; i < rows; ++i, r.next()) {
        if (r.row == stored)
            break;
        const int nozzle = nozzles - rows + i;
        if (r.row < 0 || nozzle < 0 || nozzle >= maxNozzles)
            continue;
        const uint8_t state = s->rowPassState[p][r.pos];
        const int left = s->rowLeft[p][r.pos];
        const int right = s->rowRight[p][r.pos];
        if (state == passFinished || right <= left)
            continue;
        const uint16_t mask = passMask(s, state, static_cast<uint16_t>(s->rowNozzle[p][r.pos]));
        if (mask == 0)
            continue;
        w.row[nozzle] = bandSlot(s, p, r.row);
        w.mask[nozzle] = mask;
        if (nozzle / 8 != octet) {
            w.left[octet] = octetLeft;
            w.right[octet] = octetRight;
            octet = nozzle / 8;
            octetLeft = s->bytesPerRow;
            octetRight = 0;
        }
        octetLeft = left < octetLeft ? left : octetLeft;
        octetRight = right > octetRight ? right : octetRight;
        any = true;
    }
    w.left[octet] = octetLeft;
    w.right[octet] = octetRight;
    return any;
}

// Where a plane's blocks go: raster bytes [byteBegin, byteEnd) become
// columns shift + 8 * (b - byteBegin) + pixel; nozzle n of the plane lands
// in byte columnByte + n / 8 of its column.
struct PlaneTarget {
    uint8_t *data;
    int bytesPerColumn;
    int columnByte;
    int shift;
    int byteBegin;
    int byteEnd;

    uint8_t *columnOf(int b) const
    {
        return data + (shift + 8 * (b - byteBegin)) * bytesPerColumn + columnByte;
    }
};

// The raster bytes of octets [first, first + count) that may hold ink: an
// even range inside the target's.
struct ByteRange {
    int begin;
    int end;
};

ByteRange inkRange(const NozzleWindow &w, int first, int count, const PlaneTarget &t)
{
    ByteRange r{t.byteEnd, t.byteBegin};
    for (int k = first; k < first + count; ++k) {
        if (w.left[k] >= w.right[k])
            continue;
        r.begin = w.left[k] < r.begin ? w.left[k] : r.begin;
        r.end = w.right[k] > r.end ? w.right[k] : r.end;
    }
    r.begin = r.begin < t.byteBegin ? t.byteBegin : r.begin;
    r.end = r.end > t.byteEnd ? t.byteEnd : r.end;
    return r;
}

// No raster bytes: for composers that write into a cleared area.
ByteRange nothingWhole(const NozzleWindow &, const PlaneTarget &t)
{
    return {t.byteBegin, t.byteBegin};
}

// Bit-matrix transpose of eight bytes: byte 7 - k of x is row k, its most
// significant bit column 0; byte 7 - c of the result is column c.
constexpr uint64_t transpose8(uint64_t x)
{
    uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
    x = x ^ t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
    x = x ^ t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
    return x ^ t ^ (t << 28);
}

// One nozzle octet of a plane, one raster byte at a time.
uint32_t composeOctetPortable(const NozzleWindow &w, int octet, const PlaneTarget &t)
{
    const ByteRange range = inkRange(w, octet, 1, t);
    const uint8_t *rows[8];
    uint8_t masks[8][2];
    for (int k = 0; k < 8; ++k) {
        rows[k] = w.row[8 * octet + k];
        masks[k][0] = static_cast<uint8_t>(w.mask[8 * octet + k] & 0xFF);
        masks[k][1] = static_cast<uint8_t>(w.mask[8 * octet + k] >> 8);
    }
    uint32_t dots = 0;
    for (int b = range.begin; b < range.end; ++b) {
        uint64_t x = 0;
        for (int k = 0; k < 8; ++k)
            x |= static_cast<uint64_t>(rows[k][b] & masks[k][b & 1]) << (8 * (7 - k));
        if (x == 0)
            continue;
        dots += static_cast<uint32_t>(std::popcount(x));
        const uint64_t columns = transpose8(x);
        uint8_t *out = t.columnOf(b) + octet;
        for (int px = 0; px < 8; ++px)
            out[px * t.bytesPerColumn] = static_cast<uint8_t>(columns >> (8 * (7 - px)));
    }
    return dots;
}

uint32_t composePlanePortable(const NozzleWindow &w, const PlaneTarget &t)
{
    uint32_t dots = 0;
    for (int octet = 0; 8 * octet < w.nozzles; ++octet)
        dots += composeOctetPortable(w, octet, t);
    return dots;
}

#if defined(FC_SIMD_SSE2)
// Nozzle of lane i in a 16-nozzle group: lanes 0-7 hold nozzles 7-0 and
// lanes 8-15 nozzles 15-8, so that a byte movemask of the transposed rows is
// one column's two bytes, the lower nozzle in the more significant bit.
constexpr int laneNozzle(int group, int lane)
{
    return 16 * group + (lane < 8 ? 7 - lane : 23 - lane);
}

// The last group of 56 nozzles has only its first octet in the column.
bool isShortGroup(const NozzleWindow &w, int group)
{
    return 16 * group + 8 >= w.nozzles;
}

// 16 x 16 byte transpose: four rounds of interleaving rows i and i + 8.
inline void transposeBytes16(__m128i v[16])
{
    for (int round = 0; round < 4; ++round) {
        __m128i t[16];
        for (int i = 0; i < 8; ++i) {
            t[2 * i] = _mm_unpacklo_epi8(v[i], v[i + 8]);
            t[2 * i + 1] = _mm_unpackhi_epi8(v[i], v[i + 8]);
        }
        for (int i = 0; i < 16; ++i)
            v[i] = t[i];
    }
}

// Set bits per byte (0-8).
inline __m128i bitsPerByte(__m128i v)
{
    const __m128i m1 = _mm_set1_epi8(0x55);
    const __m128i m2 = _mm_set1_epi8(0x33);
    const __m128i m4 = _mm_set1_epi8(0x0F);
    v = _mm_sub_epi8(v, _mm_and_si128(_mm_srli_epi16(v, 1), m1));
    v = _mm_add_epi8(_mm_and_si128(v, m2), _mm_and_si128(_mm_srli_epi16(v, 2), m2));
    return _mm_and_si128(_mm_add_epi8(v, _mm_srli_epi16(v, 4)), m4);
}

// Eight columns from each transposed raster byte: the lanes' top bits, then
// the next bit up, and so on.  bytes is 2, or 1 for a short group.
template <int bytes> inline void storeColumns(__m128i v[16], int count, uint8_t *out, int step)
{
    for (int k = 0; k < count; ++k) {
        __m128i x = v[k];
        for (int px = 0; px < 8; ++px, out += step) {
            const uint16_t bits = static_cast<uint16_t>(_mm_movemask_epi8(x));
            std::memcpy(out, &bits, bytes); // little-endian: the first octet first
            x = _mm_add_epi8(x, x);
        }
    }
}

// Sixteen nozzles by up to 16 raster bytes.
struct GroupKernel {
    const uint8_t *rows[16];
    __m128i masks[16];
    bool shortGroup;

    GroupKernel(const NozzleWindow &w, int group) : shortGroup(isShortGroup(w, group))
    {
        for (int i = 0; i < 16; ++i) {
            rows[i] = w.row[laneNozzle(group, i)];
            masks[i] = _mm_set1_epi16(static_cast<short>(w.mask[laneNozzle(group, i)]));
        }
    }

    // Raster bytes [b, b + count), count even and at most 16.
    void block(const PlaneTarget &t, int b, int count, __m128i &dots) const
    {
        __m128i v[16];
        __m128i any = _mm_setzero_si128();
        for (int i = 0; i < 16; ++i) {
            __m128i raw;
            if (count == 16) {
                raw = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[i] + b));
            } else {
                alignas(16) uint8_t tail[16] = {};
                std::memcpy(tail, rows[i] + b, static_cast<size_t>(count));
                raw = _mm_load_si128(reinterpret_cast<const __m128i *>(tail));
            }
            v[i] = _mm_and_si128(raw, masks[i]);
            any = _mm_or_si128(any, v[i]);
        }
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF)
            return;
        __m128i counts = _mm_setzero_si128();
        for (int i = 0; i < 16; ++i)
            counts = _mm_add_epi8(counts, bitsPerByte(v[i]));
        dots = _mm_add_epi64(dots, _mm_sad_epu8(counts, _mm_setzero_si128()));
        transposeBytes16(v);
        if (shortGroup)
            storeColumns<1>(v, count, t.columnOf(b), t.bytesPerColumn);
        else
            storeColumns<2>(v, count, t.columnOf(b), t.bytesPerColumn);
    }

    // Raster bytes [begin, end) from b on.
    void run(const PlaneTarget &t, int b, int end, __m128i &dots) const
    {
        for (; b + 16 <= end; b += 16)
            block(t, b, 16, dots);
        if (b < end)
            block(t, b, end - b, dots);
    }
};

uint32_t sumLanes(__m128i v)
{
    alignas(16) uint64_t lanes[2];
    _mm_store_si128(reinterpret_cast<__m128i *>(lanes), v);
    return static_cast<uint32_t>(lanes[0] + lanes[1]);
}

// Each group of 16 nozzles that has ink in the window, through runGroup.
template <typename RunGroup>
uint32_t composeGroups(const NozzleWindow &w, const PlaneTarget &t, RunGroup runGroup)
{
    __m128i dots = _mm_setzero_si128();
    for (int group = 0; 16 * group < w.nozzles; ++group) {
        const ByteRange range = inkRange(w, 2 * group, 2, t);
        if (range.begin >= range.end)
            continue;
        PlaneTarget g = t;
        g.columnByte += 2 * group;
        runGroup(group, g, range, dots);
    }
    return sumLanes(dots);
}

uint32_t composePlaneSse2(const NozzleWindow &w, const PlaneTarget &t)
{
    return composeGroups(w, t, [&w](int group, const PlaneTarget &g, ByteRange r, __m128i &dots) {
        GroupKernel(w, group).run(g, r.begin, r.end, dots);
    });
}

// --- AVX2: 32 raster bytes a block, chosen at run time ---
#if defined(FC_SIMD_AVX2)

// The 16 x 16 transpose in each 128-bit half.
[[gnu::target("avx2")]] inline void transposeBytes16x2(__m256i v[16])
{
    for (int round = 0; round < 4; ++round) {
        __m256i t[16];
        for (int i = 0; i < 8; ++i) {
            t[2 * i] = _mm256_unpacklo_epi8(v[i], v[i + 8]);
            t[2 * i + 1] = _mm256_unpackhi_epi8(v[i], v[i + 8]);
        }
        for (int i = 0; i < 16; ++i)
            v[i] = t[i];
    }
}

[[gnu::target("avx2")]] inline __m256i bitsPerByte256(__m256i v)
{
    const __m256i table = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1,
                                           2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
    const __m256i low = _mm256_set1_epi8(0x0F);
    return _mm256_add_epi8(
        _mm256_shuffle_epi8(table, _mm256_and_si256(v, low)),
        _mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(v, 4), low)));
}

// Each movemask holds two columns: raster byte k in its low half, k + 16 in
// its high half.
template <int bytes>
[[gnu::target("avx2")]] inline void storeColumns256(__m256i v[16], uint8_t *out, int step)
{
    uint8_t *far = out + 128 * step;
    for (int k = 0; k < 16; ++k) {
        __m256i x = v[k];
        for (int px = 0; px < 8; ++px, out += step, far += step) {
            const uint32_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(x));
            const uint16_t nearBits = static_cast<uint16_t>(bits);
            const uint16_t farBits = static_cast<uint16_t>(bits >> 16);
            std::memcpy(out, &nearBits, bytes);
            std::memcpy(far, &farBits, bytes);
            x = _mm256_add_epi8(x, x);
        }
    }
}

[[gnu::target("avx2")]] void runGroupAvx2(const NozzleWindow &w, int group, const PlaneTarget &t,
                                          int b, int end, __m128i &dots)
{
    const uint8_t *rows[16];
    __m256i masks[16];
    for (int i = 0; i < 16; ++i) {
        rows[i] = w.row[laneNozzle(group, i)];
        masks[i] = _mm256_set1_epi16(static_cast<short>(w.mask[laneNozzle(group, i)]));
    }
    const bool shortGroup = isShortGroup(w, group);
    __m256i sums = _mm256_setzero_si256();
    for (; b + 32 <= end; b += 32) {
        __m256i v[16];
        __m256i any = _mm256_setzero_si256();
        for (int i = 0; i < 16; ++i) {
            v[i] = _mm256_and_si256(
                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(rows[i] + b)), masks[i]);
            any = _mm256_or_si256(any, v[i]);
        }
        if (_mm256_testz_si256(any, any))
            continue;
        __m256i counts = _mm256_setzero_si256();
        for (int i = 0; i < 16; ++i)
            counts = _mm256_add_epi8(counts, bitsPerByte256(v[i]));
        sums = _mm256_add_epi64(sums, _mm256_sad_epu8(counts, _mm256_setzero_si256()));
        transposeBytes16x2(v);
        if (shortGroup)
            storeColumns256<1>(v, t.columnOf(b), t.bytesPerColumn);
        else
            storeColumns256<2>(v, t.columnOf(b), t.bytesPerColumn);
    }
    dots = _mm_add_epi64(
        dots, _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1)));
    _mm256_zeroupper();
    if (b < end)
        GroupKernel(w, group).run(t, b, end, dots);
}

uint32_t composeGroupsAvx2(const NozzleWindow &w, const PlaneTarget &t)
{
    return composeGroups(w, t, [&w](int group, const PlaneTarget &g, ByteRange r, __m128i &dots) {
        runGroupAvx2(w, group, g, r.begin, r.end, dots);
    });
}

// --- whole columns: a plane that fills its column alone (the black group) ---
//
// Blocks of 32 raster bytes.  The eight rows of each nozzle octet are
// bit-transposed against one another (three rounds of swapping nibbles,
// bit pairs and bits between rows), which turns them into eight planes of
// column bytes, one per pixel of the raster byte: byte b of plane px is the
// octet's byte of column 8b + px.  The planes are then byte-transposed in
// runs of 16 so that each 32-byte store is 32 consecutive bytes of the
// swath: with C bytes a column, raster byte b owns 8C bytes from column 8b
// on, and a run of 64 bytes from there takes its last 64 - 8C bytes from
// raster byte b + 1, so the runs of consecutive raster bytes overlap with
// the same values.  Past the block's last raster byte those bytes are zero.
// Dots are counted by carry-save adders over the masked rows.

// The bit planes of one block: [octet][pixel], 32 bytes over the block's
// raster bytes, then 32 zero bytes for the run that reaches past it.
struct alignas(32) BitPlanes {
    uint8_t plane[maxOctets][8][64];
};

// Where byte j of a raster byte's 64-byte run comes from, as an offset into
// BitPlanes: column j / C, octet j % C; from j = 8C on, the next raster byte.
template <int C> struct RunSources {
    int offset[64];
    constexpr RunSources() : offset{}
    {
        for (int j = 0; j < 64; ++j) {
            const int k = j < 8 * C ? j : j - 8 * C;
            offset[j] = ((k % C) * 8 + k / C) * 64 + (j < 8 * C ? 0 : 1);
        }
    }
};

// Swap the bits of a selected by m with those of b selected by m << s.
template <int s> [[gnu::target("avx2")]] inline void swapBits(__m256i &a, __m256i &b, __m256i m)
{
    const __m256i t = _mm256_and_si256(_mm256_xor_si256(a, _mm256_srli_epi16(b, s)), m);
    a = _mm256_xor_si256(a, t);
    b = _mm256_xor_si256(b, s == 1 ? _mm256_add_epi16(t, t) : _mm256_slli_epi16(t, s));
}

// Eight rows of an octet (row k: bit 0x80 >> px of each byte is pixel px)
// into eight planes (plane px: bit 0x80 >> k is row k).
[[gnu::target("avx2")]] inline void transposeBits8(__m256i r[8])
{
    const __m256i nibbles = _mm256_set1_epi8(0x0F);
    const __m256i pairs = _mm256_set1_epi8(0x33);
    const __m256i bits = _mm256_set1_epi8(0x55);
    swapBits<4>(r[0], r[4], nibbles);
    swapBits<4>(r[1], r[5], nibbles);
    swapBits<4>(r[2], r[6], nibbles);
    swapBits<4>(r[3], r[7], nibbles);
    swapBits<2>(r[0], r[2], pairs);
    swapBits<2>(r[1], r[3], pairs);
    swapBits<2>(r[4], r[6], pairs);
    swapBits<2>(r[5], r[7], pairs);
    swapBits<1>(r[0], r[1], bits);
    swapBits<1>(r[2], r[3], bits);
    swapBits<1>(r[4], r[5], bits);
    swapBits<1>(r[6], r[7], bits);
}

// Set bits, counted with carry-save adders: ones, twos, fours and eights are
// bit-sliced partial counts; sixteens are counted a byte at a time.
struct BitCounter {
    __m256i ones, twos, fours, eights, sixteens;
};

// lo + a + b = 2 hi + lo, bitwise.
[[gnu::target("avx2")]] inline void carrySave(__m256i &hi, __m256i &lo, __m256i a, __m256i b)
{
    const __m256i u = _mm256_xor_si256(lo, a);
    hi = _mm256_or_si256(_mm256_and_si256(lo, a), _mm256_and_si256(u, b));
    lo = _mm256_xor_si256(u, b);
}

[[gnu::target("avx2")]] inline __m256i countBits(__m256i v)
{
    return _mm256_sad_epu8(bitsPerByte256(v), _mm256_setzero_si256());
}

[[gnu::target("avx2")]] inline void countOctet(BitCounter &c, const __m256i r[8])
{
    __m256i twosA, twosB, foursA, foursB, eights;
    carrySave(twosA, c.ones, r[0], r[1]);
    carrySave(twosB, c.ones, r[2], r[3]);
    carrySave(foursA, c.twos, twosA, twosB);
    carrySave(twosA, c.ones, r[4], r[5]);
    carrySave(twosB, c.ones, r[6], r[7]);
    carrySave(foursB, c.twos, twosA, twosB);
    carrySave(eights, c.fours, foursA, foursB);
    const __m256i sixteens = _mm256_and_si256(c.eights, eights);
    c.eights = _mm256_xor_si256(c.eights, eights);
    c.sixteens = _mm256_add_epi64(c.sixteens, countBits(sixteens));
}

[[gnu::target("avx2")]] __m128i countedDots(const BitCounter &c)
{
    __m256i sum = _mm256_slli_epi64(c.sixteens, 4);
    sum = _mm256_add_epi64(sum, _mm256_slli_epi64(countBits(c.eights), 3));
    sum = _mm256_add_epi64(sum, _mm256_slli_epi64(countBits(c.fours), 2));
    sum = _mm256_add_epi64(sum, _mm256_slli_epi64(countBits(c.twos), 1));
    sum = _mm256_add_epi64(sum, countBits(c.ones));
    return _mm_add_epi64(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
}

// The rows of a window under their masks, a block at a time.
struct MaskedRows {
    const NozzleWindow &w;
    __m256i mask[maxNozzles];

    [[gnu::target("avx2")]] explicit MaskedRows(const NozzleWindow &window) : w(window)
    {
        for (int n = 0; n < maxNozzles; ++n)
            mask[n] = _mm256_set1_epi16(static_cast<short>(w.mask[n]));
    }

    // Whether any row of the octet has ink in raster bytes [b, b + 32).
    bool inked(int octet, int b) const { return w.left[octet] < b + 32 && w.right[octet] > b; }

    [[gnu::target("avx2")]] __m256i row(int n, int b) const
    {
        return _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(w.row[n] + b)),
                                mask[n]);
    }
};

// One block's bit planes; its dots are counted from byte counted on (the
// last block of a range overlaps the one before).  Returns whether any
// octet had ink to transpose.
template <int C, bool overlaps>
[[gnu::target("avx2")]] bool transposeBlock(const MaskedRows &rows, int b, int counted,
                                            BitPlanes &planes, BitCounter &dots)
{
    bool any = false;
    for (int octet = 0; octet < C; ++octet) {
        __m256i r[8];
        if (!rows.inked(octet, b)) {
            for (int px = 0; px < 8; ++px)
                _mm256_store_si256(reinterpret_cast<__m256i *>(planes.plane[octet][px]),
                                   _mm256_setzero_si256());
            continue;
        }
        for (int k = 0; k < 8; ++k)
            r[k] = rows.row(8 * octet + k, b);
        if (overlaps) {
            const __m256i fresh = _mm256_cmpgt_epi8(
                _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18,
                                 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31),
                _mm256_set1_epi8(static_cast<char>(counted - 1)));
            __m256i toCount[8];
            for (int k = 0; k < 8; ++k)
                toCount[k] = _mm256_and_si256(r[k], fresh);
            countOctet(dots, toCount);
        } else {
            countOctet(dots, r);
        }
        transposeBits8(r);
        for (int px = 0; px < 8; ++px)
            _mm256_store_si256(reinterpret_cast<__m256i *>(planes.plane[octet][px]), r[px]);
        any = true;
    }
    return any;
}

// A quarter of the 16 x 16 byte transpose in each lane: two rounds of
// interleaving on four rows.  Rows a, a + 4, a + 8, a + 12 of the input
// become rows 4a to 4a + 3 of the half-way result, and the same on that
// result finishes the transpose (byte i of result row k is byte k of input
// row i).  A quarter at a time keeps the rows in registers.
[[gnu::target("avx2")]] inline void transposeQuarter(const __m256i x[4], __m256i y[4])
{
    const __m256i p = _mm256_unpacklo_epi8(x[0], x[2]);
    const __m256i q = _mm256_unpackhi_epi8(x[0], x[2]);
    const __m256i r = _mm256_unpacklo_epi8(x[1], x[3]);
    const __m256i u = _mm256_unpackhi_epi8(x[1], x[3]);
    y[0] = _mm256_unpacklo_epi8(p, r);
    y[1] = _mm256_unpackhi_epi8(p, r);
    y[2] = _mm256_unpacklo_epi8(q, u);
    y[3] = _mm256_unpackhi_epi8(q, u);
}

// The second half of the transpose, each result row handed to store.
template <typename Store>
[[gnu::target("avx2")]] inline void finishTranspose(const __m256i half[16], Store store)
{
    for (int m = 0; m < 4; ++m) {
        const __m256i x[4] = {half[m], half[m + 4], half[m + 8], half[m + 12]};
        __m256i y[4];
        transposeQuarter(x, y);
        for (int q = 0; q < 4; ++q)
            store(4 * m + q, y[q]);
    }
}

// Sixteen raster bytes' runs from the planes, 32 bytes of each run from
// byte 32 * half on: lane 0 of source i is run byte i, lane 1 run byte 16 + i.
template <int C> struct RunStore {
    uint8_t *out;
    int first;
    int half;
    [[gnu::target("avx2")]] void operator()(int k, __m256i v) const
    {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + (first + k) * 8 * C + 32 * half), v);
    }
};

template <int C>
[[gnu::target("avx2")]] inline void storeRuns(const BitPlanes &planes, int first, int half,
                                              uint8_t *out)
{
    static constexpr RunSources<C> sources;
    const uint8_t *base = &planes.plane[0][0][0] + first;
    const int *offset = sources.offset + 32 * half;
    __m256i halfway[16];
    for (int a = 0; a < 4; ++a) {
        __m256i x[4];
        for (int q = 0; q < 4; ++q) {
            const int i = a + 4 * q;
            const __m256i low = _mm256_castsi128_si256(
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(base + offset[i])));
            const __m256i high = _mm256_broadcastsi128_si256(
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(base + offset[16 + i])));
            x[q] = _mm256_blend_epi32(low, high, 0xF0);
        }
        transposeQuarter(x, halfway + 4 * a);
    }
    finishTranspose(halfway, RunStore<C>{out, first, half});
}

// The 16-byte second half of the runs with C = 6: raster byte k in lane 0,
// k + 16 in lane 1.
struct HalfRunStore {
    uint8_t *out;
    [[gnu::target("avx2")]] void operator()(int k, __m256i v) const
    {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + k * 48 + 32), _mm256_castsi256_si128(v));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + (k + 16) * 48 + 32),
                         _mm256_extracti128_si256(v, 1));
    }
};

// The block's columns, from the column of its first raster byte on.  With
// C = 6 a raster byte owns 48 bytes: the second half of its run is stored
// at 16 bytes.
template <int C>
[[gnu::target("avx2")]] void storeBlockColumns(const BitPlanes &planes, uint8_t *out)
{
    for (int first = 0; first < 32; first += 16) {
        storeRuns<C>(planes, first, 0, out);
        if (C == 7)
            storeRuns<C>(planes, first, 1, out);
    }
    if (C == 6) {
        static constexpr RunSources<C> sources;
        const uint8_t *base = &planes.plane[0][0][0];
        __m256i halfway[16];
        for (int a = 0; a < 4; ++a) {
            __m256i x[4];
            for (int q = 0; q < 4; ++q)
                x[q] = _mm256_load_si256(
                    reinterpret_cast<const __m256i *>(base + sources.offset[32 + a + 4 * q]));
            transposeQuarter(x, halfway + 4 * a);
        }
        finishTranspose(halfway, HalfRunStore{out});
    }
}

// Whole columns need the plane alone in its column, from byte 0, with one
// byte of the column for each of its nozzle octets.
bool fillsColumns(const NozzleWindow &w, const PlaneTarget &t)
{
    return t.columnByte == 0 && t.shift == 0 && (t.bytesPerColumn == 6 || t.bytesPerColumn == 7) &&
           w.nozzles > 8 * (t.bytesPerColumn - 1) && w.nozzles <= 8 * t.bytesPerColumn;
}

// Raster bytes [range.begin, range.end), at least 32 of them: blocks of 32,
// the last one moved back to end at range.end, its dots counted only past
// the block before it.  Every column of the range is written, a block
// without ink as zeros, so the range needs no clearing first.
template <int C>
[[gnu::target("avx2")]] uint32_t composeColumnsAvx2(const NozzleWindow &w, const PlaneTarget &t,
                                                    ByteRange range)
{
    const MaskedRows rows(w);
    BitPlanes planes;
    for (int octet = 0; octet < maxOctets; ++octet)
        for (int px = 0; px < 8; ++px)
            _mm256_store_si256(reinterpret_cast<__m256i *>(planes.plane[octet][px] + 32),
                               _mm256_setzero_si256());
    BitCounter dots{};
    int b = range.begin;
    for (; b + 32 <= range.end; b += 32) {
        if (transposeBlock<C, false>(rows, b, 0, planes, dots))
            storeBlockColumns<C>(planes, t.columnOf(b));
        else
            std::memset(t.columnOf(b), 0, 8 * 32 * C);
    }
    if (b < range.end) {
        const int last = range.end - 32;
        if (transposeBlock<C, true>(rows, last, b - last, planes, dots))
            storeBlockColumns<C>(planes, t.columnOf(last));
        else
            std::memset(t.columnOf(last), 0, 8 * 32 * C);
    }
    const __m128i sum = countedDots(dots);
    _mm256_zeroupper();
    return sumLanes(sum);
}

// The raster bytes whose columns are composed whole: the plane's ink, when
// it spans a block.
ByteRange wholeColumnsAvx2(const NozzleWindow &w, const PlaneTarget &t)
{
    if (fillsColumns(w, t)) {
        const ByteRange range = inkRange(w, 0, maxOctets, t);
        if (range.end - range.begin >= 32)
            return range;
    }
    return nothingWhole(w, t);
}

uint32_t composePlaneAvx2(const NozzleWindow &w, const PlaneTarget &t)
{
    const ByteRange whole = wholeColumnsAvx2(w, t);
    if (whole.begin < whole.end)
        return t.bytesPerColumn == 7 ? composeColumnsAvx2<7>(w, t, whole)
                                     : composeColumnsAvx2<6>(w, t, whole);
    return composeGroupsAvx2(w, t);
}

#endif
#endif

// A plane composer, and the raster bytes whose columns it writes whole
// (empty when it relies on a cleared area).
struct PlaneKernel {
    uint32_t (*compose)(const NozzleWindow &w, const PlaneTarget &t);
    ByteRange (*writesWhole)(const NozzleWindow &w, const PlaneTarget &t);
};

// Clear the bytes the swath's record carries and every column the planes
// may write, within the data area, except the columns of raster bytes
// [whole.begin, whole.end), which the plane composer writes itself.
void clearUsedData(FCState *s, int writtenColumns, const PlaneTarget &t, ByteRange whole)
{
    const int32_t area = s->commandBufferSize - fcHeaderBytes;
    const int32_t columns = writtenColumns > s->swathColumns ? writtenColumns : s->swathColumns;
    const int32_t used = columns * s->bytesPerColumn < area ? columns * s->bytesPerColumn : area;
    uint8_t *data = s->commandBuffer + fcHeaderBytes;
    const int32_t before = 8 * (whole.begin - t.byteBegin) * t.bytesPerColumn;
    const int32_t after = 8 * (whole.end - t.byteBegin) * t.bytesPerColumn;
    if (whole.begin >= whole.end || after > used) {
        std::memset(data, 0, static_cast<size_t>(used));
        return;
    }
    std::memset(data, 0, static_cast<size_t>(before));
    std::memset(data + after, 0, static_cast<size_t>(used - after));
}

// Where plane p of the group goes in the swath, raster words [firstWord,
// endWord).
PlaneTarget targetOf(FCState *s, const GroupLayout &g, int16_t group, int p, uint16_t firstWord,
                     uint16_t endWord)
{
    const bool middle = (p == 1 || p == 4) && group != blackGroup;
    return {s->commandBuffer + fcHeaderBytes,
            g.bytesPerColumn,
            group == blackGroup   ? 0
            : group == colorGroup ? 2 * (2 - p)
                                  : 2 * (5 - p),
            middle ? g.extraColumns : 0,
            2 * firstWord,
            2 * endWord};
}

bool addDots(FCState *s, int p, uint32_t dots)
{
    s->inkDots[p] += dots;
    return dots != 0;
}

uint8_t composeSwathWith(FCJob *job, int16_t group, PlaneKernel kernel)
{
    FCState *s = fcState(job);
    const GroupLayout g = layoutOf(s, group);
    setSwathColumns(s, g);

    const uint16_t firstWord = static_cast<uint16_t>(s->swathLeft) / 2;
    const uint16_t endWord = static_cast<uint16_t>(s->swathRight + 1) / 2;
    const bool hasExtent = s->swathRight > s->swathLeft && endWord > firstWord;
    const int written = hasExtent ? 16 * (endWord - firstWord) + g.extraColumns : 0;
    NozzleWindow window;
    if (g.planeCount == 1) {
        // A plane alone in its columns: what the composer writes whole needs
        // no clearing.
        const int p = g.firstPlane;
        const PlaneTarget target = targetOf(s, g, group, p, firstWord, endWord);
        const bool rows = hasExtent && gatherWindow(s, p, g.nozzles, window);
        clearUsedData(s, written, target,
                      rows ? kernel.writesWhole(window, target) : nothingWhole(window, target));
        return rows && addDots(s, p, kernel.compose(window, target)) ? 1 : 0;
    }
    const PlaneTarget first = targetOf(s, g, group, g.firstPlane, firstWord, endWord);
    clearUsedData(s, written, first, nothingWhole(window, first));
    if (!hasExtent)
        return 0;
    bool inked = false;
    for (int p = g.firstPlane; p < g.firstPlane + g.planeCount; ++p) {
        if (!gatherWindow(s, p, g.nozzles, window))
            continue;
        inked |=
            addDots(s, p, kernel.compose(window, targetOf(s, g, group, p, firstWord, endWord)));
    }
    return inked ? 1 : 0;
}
} // namespace

uint8_t composeSwathPortable(FCJob *job, int16_t group)
{
    return composeSwathWith(job, group, {composePlanePortable, nothingWhole});
}

uint8_t composeSwathSse2(FCJob *job, int16_t group)
{
#if defined(FC_SIMD_SSE2)
    return composeSwathWith(job, group, {composePlaneSse2, nothingWhole});
#else
    return composeSwathWith(job, group, {composePlanePortable, nothingWhole});
#endif
}

namespace {
#if defined(FC_SIMD_AVX2)
uint8_t composeSwathAvx2(FCJob *job, int16_t group)
{
    return composeSwathWith(job, group, {composePlaneAvx2, wholeColumnsAvx2});
}
#endif

// The composers, best first, the portable one last.
constexpr fcsimd::Kernel<ComposeFn> kComposers[] = {
#if defined(FC_SIMD_AVX2)
    {fcsimd::Isa::Avx2, composeSwathAvx2},
#endif
#if defined(FC_SIMD_SSE2)
    {fcsimd::Isa::Sse2, composeSwathSse2},
#endif
    {fcsimd::Isa::Portable, composeSwathPortable},
};
} // namespace

uint8_t composeSwathFast(FCJob *job, int16_t group)
{
    static const ComposeFn chosen = fcsimd::pick(kComposers).fn;
    return chosen(job, group);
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

} // namespace fc
