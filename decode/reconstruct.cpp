// reconstruct - lay the fired nozzles of every swath on the page.
//
// The paper position is the running total of the advances since the page
// started.  The page's first advance carries topOffset, so the raster row
// under the highest-numbered nozzle of a lag-0 plane is
//     base = position - top - 1,
// and nozzle n of a plane with N nozzles and lag L prints row
//     base - L - (N - 1 - n).
// Swath column j is printer column firstColumn + j; the middle colour plane
// is laid 18 * depth columns later, so its raster bit is one shift less.
#include "fcdecode.h"

#include <algorithm>
#include <bit>
#include <climits>

namespace fcdecode {
namespace {

// layoutOf() fills this by position, so the order of the fields matters.
struct PlaneLayout {
    int first = 0;       // plane number of the group's first plane
    int count = 1;       // planes in the group
    int nozzles = 16;    // per plane
    int shiftPlane = -1; // plane laid 18 * depth columns late, or -1
};

// Vertical lag of each plane, by plane count.
int lagOf(int planes, int p)
{
    if (planes == 1)
        return 0;
    // Both colour groups have the same lags: planes 1 and 4 land 20 rows, planes 2 and 5 land 40
    // rows further up the page than planes 0 and 3. chooseOpenGroups() depends on the two halves
    // being equal.
    static constexpr int lags[6] = {0, 20, 40, 0, 20, 40};
    return planes == 4 && p == 3 ? 0 : lags[p];
}

// The fire count of plane at raster column x, row y, or nullptr off the
// page's planes.
uint8_t *fireAt(Page &pg, int plane, int64_t x, int64_t y)
{
    x -= pg.left;
    y -= pg.top;
    if (x < 0 || y < 0 || x >= pg.width || y >= pg.height)
        return nullptr;
    return &pg.planes[static_cast<size_t>(plane)]
                .fires[static_cast<size_t>(y) * static_cast<size_t>(pg.width) +
                       static_cast<size_t>(x)];
}

// What the first pass records about a swath so that the second can lay its dots, once the page
// sizes are known.
struct Placing {
    size_t command;
    size_t placement; // index into Reconstruction::swaths
    int page;
    int group;
    int64_t position;
    int64_t base;
    PlaneLayout layout;
};

class Builder {
  public:
    Builder(const std::vector<Command> &commands, const Geometry &g) : cmds_(commands), g_(g) {}

    // Moves the result out, so the builder is spent afterwards; a caller that still needs result()
    // and placings() uses build() instead.
    Reconstruction run()
    {
        build();
        return std::move(out_);
    }

    // Place and lay every swath; the result stays in the builder.
    void build()
    {
        out_.planes = g_.planes;
        if (g_.planes != 1 && g_.planes != 3 && g_.planes != 4 && g_.planes != 6) {
            out_.error =
                Error("plane count " + std::to_string(g_.planes) + " is not 1, 3, 4 or 6", 0);
            return;
        }
        for (size_t i = 0; i < cmds_.size() && !out_.error; ++i)
            place(i);
        if (!g_.rebuild)
            return;
        if (!out_.error)
            allocatePages();
        if (!out_.error)
            for (const Placing &p : placings_)
                lay(p);
    }

  private:
    // Grows as a page's swaths are placed; extents_ has one entry for each page in out_.pages.
    // hasDepth tells that the page's first swath has fixed its depth and origin column.
    struct Extent {
        int64_t width = 0;
        int64_t height = 0;
        bool hasDepth = false;
    };

    void fail(size_t command, std::string message)
    {
        out_.error = Error(message, cmds_[command].offset);
    }

    // Adds to pages and extents_ together, which keeps their indexes equal. The position restarts
    // at 0, and the pairing state is cleared so that a colour pair cannot span two pages.
    void startPage(uint8_t digit)
    {
        Page page;
        page.feedDigit = digit;
        out_.pages.push_back(std::move(page));
        extents_.emplace_back();
        position_ = 0;
        lastWasColour_ = false;
    }

    Page &page() { return out_.pages.back(); }

    void place(size_t i)
    {
        const Command &c = cmds_[i];
        switch (c.kind) {
        case Kind::PageStart: startPage(c.feedDigit); break;
        case Kind::PaperAdvance:
            // A stream that moves paper or prints before any page start gets a page as if digit
            // '1' had been given, with the left margin that goes with it.
            if (out_.pages.empty())
                startPage('1');
            position_ += c.advance;
            // Any advance ends a colour pair, even one of 0 rows.
            lastWasColour_ = false;
            break;
        case Kind::Swath:
            if (out_.pages.empty())
                startPage('1');
            placeSwath(i);
            break;
        // Eject and carrier commands change neither the position nor the pairing state.
        default: break;
        }
    }

    // Which group a swath covers.  The header tells black from colour only.
    // In a six-plane job the two colour swaths at one paper position (no
    // advance between them) are the first group and then the second; a
    // colour swath alone at its position may be either, and is read as the
    // geometry says (the first group unless told otherwise).
    std::optional<int> groupOf(size_t i)
    {
        const SwathHeader &h = cmds_[i].swath;
        // Cleared on each call, so the flag placeSwath() copies belongs to the current swath.
        open_ = false;
        if (h.black) {
            if (g_.planes != 1 && g_.planes != 4) {
                fail(i, "black swath in a job of " + std::to_string(g_.planes) + " planes");
                return std::nullopt;
            }
            // Group 3 means black in a one-plane job too, although its plane number there is 0.
            return 3;
        }
        if (g_.planes == 1) {
            fail(i, "colour swath in a job of one black plane");
            return std::nullopt;
        }
        // With three or four planes there is a single colour group, so nothing is open.
        if (g_.planes != 6)
            return 0;
        // The previous swath must have been a definite first group. After a second group the next
        // colour swath starts over, so three in a row read as 0, 1 and then an open one. An open
        // swath is not taken for the first half of a pair.
        if (lastWasColour_ && lastColourGroup_ == 0 && !lastWasOpen_)
            return 1;
        // Looks at the very next command only: a carrier command in between is enough to make this
        // swath open.
        const bool pairFollows =
            i + 1 < cmds_.size() && cmds_[i + 1].kind == Kind::Swath && !cmds_[i + 1].swath.black;
        if (pairFollows)
            return 0;
        open_ = true;
        // openGroups is keyed by command index and filled by chooseOpenGroups(); a missing entry
        // or a value other than 1 means the first group.
        const auto chosen = g_.openGroups.find(i);
        return chosen != g_.openGroups.end() && chosen->second == 1 ? 1 : 0;
    }

    PlaneLayout layoutOf(int group, int depth) const
    {
        // Three planes of 16 nozzles take two bytes each, six per column. The last number is the
        // group's middle plane, 1 here and 4 in the second group.
        if (group == 0)
            return {0, 3, 16, 1};
        if (group == 1)
            return {3, 3, 16, 4};
        if (g_.planes == 4)
            return {3, 1, 48, -1};
        // A one-plane job has 56 nozzles at depth 1, seven bytes per column, and 48 nozzles or six
        // bytes at depth 2.
        return {0, 1, depth == 1 ? 56 : 48, -1};
    }

    void placeSwath(size_t i)
    {
        const SwathHeader &h = cmds_[i].swath;
        const auto group = groupOf(i);
        if (!group)
            return;
        Extent &ext = extents_.back();
        // The first swath of a page sets its depth and origin column; later ones have to agree,
        // because both the origin and the extent are counted in columns of that depth.
        if (!ext.hasDepth) {
            ext.hasDepth = true;
            page().dataDepth = h.dataDepth;
            // Comes to 65 columns at depth 1 and 130 at depth 2, so the margin doubles with the
            // depth.
            const unsigned margin = page().feedDigit == '1' ? 65u * h.dataDepth : 0u;
            page().originColumn = static_cast<uint16_t>(g_.left + margin);
        } else if (page().dataDepth != h.dataDepth) {
            fail(i, "data depth " + std::to_string(h.dataDepth) + " changes within a page (was " +
                        std::to_string(page().dataDepth) + ")");
            return;
        }
        const PlaneLayout layout = layoutOf(*group, h.dataDepth);
        // Rounds nozzles up to whole bytes: (56 + 7) / 8 = 7 and (48 + 7) / 8 = 6.
        const int wantBytes = *group == 3 ? (layout.nozzles + 7) / 8 : 6;
        // The parser accepts seven-byte black swaths whatever the job; this is where one in a
        // four-plane job is refused.
        if (h.bytesPerColumn != wantBytes) {
            fail(i, std::to_string(h.bytesPerColumn) + " bytes per column do not fit this job (" +
                        std::to_string(wantBytes) + " expected)");
            return;
        }
        // swaths.size() is the index the matching SwathPlacement gets when it is pushed below, so
        // nothing may be added to swaths in between. The base is a row counted from 0: position
        // 100 with top 0 gives 99.
        Placing p{i,      out_.swaths.size(), static_cast<int>(out_.pages.size()) - 1,
                  *group, position_,          position_ - g_.top - 1,
                  layout};
        placings_.push_back(p);

        // The last 18 * depth columns of a colour swath are there for the late plane, so the width
        // leaves them out: last column 999, depth 1 and origin 65 give 999 - 18 - 65 + 1 = 917. A
        // dot of another plane in those columns counts as off the page, unless a wider swath makes
        // room.
        const int shift = *group == 3 ? 0 : 18 * h.dataDepth;
        ext.width =
            std::max<int64_t>(ext.width, int64_t{h.lastColumn} - shift - page().originColumn + 1);
        // The base is the lowest row the swath can reach, the one under the last nozzle of a plane
        // without lag; lags only move dots up.
        ext.height = std::max<int64_t>(ext.height, p.base + 1);

        SwathPlacement sp;
        sp.command = i;
        sp.page = p.page;
        sp.paperPosition = position_;
        sp.baseRow = p.base;
        sp.group = *group;
        sp.groupOpen = open_;
        // Counted from the swath data alone, so dots that later fall off the page are included.
        sp.dots = countDots(cmds_[i], layout);
        out_.swaths.push_back(sp);

        // Updated last, as groupOf() still needs the state of the previous swath; these three
        // fields are what the next call uses to recognise a pair.
        lastWasColour_ = *group != 3;
        lastColourGroup_ = *group;
        lastWasOpen_ = open_;
    }

    // Plane number and nozzle of bit b (0 = most significant) of column byte k.
    static std::pair<int, int> planeAndNozzle(const PlaneLayout &l, int k, int b)
    {
        // Black uses the bytes in nozzle order: byte 2, bit 3 is nozzle 19.
        if (l.count == 1)
            return {l.first, 8 * k + b};
        // Colour planes come last plane first, two bytes each. In the second group byte 5, bit 3
        // is word 2, hence plane 3 + 2 - 2 = 3 and nozzle 8 + 3 = 11.
        const int word = k / 2; // word 0 is the group's last plane
        return {l.first + 2 - word, 8 * (k % 2) + b};
    }

    static std::array<uint32_t, 6> countDots(const Command &c, const PlaneLayout &l)
    {
        std::array<uint32_t, 6> dots{};
        const int bpc = c.swath.bytesPerColumn;
        for (size_t j = 0; j < c.swath.columns; ++j)
            for (int k = 0; k < bpc; ++k) {
                const uint8_t v = c.data[j * bpc + k];
                // All eight bits of a byte belong to one plane, so asking for bit 0 is enough and
                // the byte can be counted whole.
                if (v != 0)
                    dots[planeAndNozzle(l, k, 0).first] += std::popcount(v);
            }
        return dots;
    }

    static bool tooLarge(int64_t w, int64_t h, size_t maxDots)
    {
        return w > 0 && h > 0 &&
               (w > 65536 || h > INT32_MAX / 2 ||
                static_cast<uint64_t>(w) * static_cast<uint64_t>(h) > maxDots);
    }

    // The rows and columns of page n's raster that hold a dot.
    struct Area {
        int64_t top = INT64_MAX, left = INT64_MAX, bottom = -1, right = -1;
    };
    Area inkedArea(size_t n) const
    {
        Area a;
        for (const Placing &p : placings_)
            if (p.page == static_cast<int>(n))
                forEachDot(p, out_.pages[n].originColumn, [&](int, int64_t x, int64_t y) {
                    if (x < 0 || y < 0)
                        return;
                    a.top = std::min(a.top, y);
                    a.left = std::min(a.left, x);
                    a.bottom = std::max(a.bottom, y);
                    a.right = std::max(a.right, x);
                });
        return a;
    }

    // Planes of the page's whole raster; when that is too large, of the
    // inked area alone (a page placed far on the paper).
    void allocatePages()
    {
        for (size_t n = 0; n < out_.pages.size(); ++n) {
            Page &pg = out_.pages[n];
            const Extent &e = extents_[n];
            int64_t w = std::max<int64_t>(e.width, 0);
            int64_t h = std::max<int64_t>(e.height, 0);
            if (tooLarge(w, h, g_.maxDotsPerPlane)) {
                const Area a = inkedArea(n);
                const int64_t aw = a.right < 0 ? 0 : a.right - a.left + 1;
                const int64_t ah = a.bottom < 0 ? 0 : a.bottom - a.top + 1;
                if (tooLarge(aw, ah, g_.maxDotsPerPlane) || a.top > INT32_MAX ||
                    a.left > INT32_MAX) {
                    out_.error = Error("page " + std::to_string(n + 1) +
                                           " is too large to rebuild (" + std::to_string(w) +
                                           " x " + std::to_string(h) + " dots, the inked area " +
                                           std::to_string(aw) + " x " + std::to_string(ah) + ")",
                                       firstOffsetOfPage(n));
                    return;
                }
                pg.top = a.bottom < 0 ? 0 : static_cast<int>(a.top);
                pg.left = a.right < 0 ? 0 : static_cast<int>(a.left);
                w = aw;
                h = ah;
            }
            pg.width = static_cast<int>(w);
            pg.height = static_cast<int>(h);
            pg.planes.resize(static_cast<size_t>(g_.planes));
            for (Plane &pl : pg.planes) {
                pl.width = pg.width;
                pl.height = pg.height;
                pl.fires.assign(static_cast<size_t>(w * h), 0);
            }
        }
    }

    // An oversized page is reported at its first swath, since that is the earliest command
    // recorded for it; 0 is the fallback when it has none.
    size_t firstOffsetOfPage(size_t n) const
    {
        for (const Placing &p : placings_)
            if (p.page == static_cast<int>(n))
                return cmds_[p.command].offset;
        return 0;
    }

    void lay(const Placing &p)
    {
        Page &pg = out_.pages[static_cast<size_t>(p.page)];
        forEachDot(p, pg.originColumn,
                   [&](int plane, int64_t x, int64_t row) { fire(pg, plane, x, row); });
    }

  public:
    // Call f(plane, x, row) for every fired nozzle of a placed swath.
    template <class F> void forEachDot(const Placing &p, int originColumn, F &&f) const
    {
        const Command &c = cmds_[p.command];
        const int bpc = c.swath.bytesPerColumn;
        // Taken off only where the plane equals shiftPlane; for black that is -1, which no plane
        // number matches.
        const int shift = 18 * c.swath.dataDepth;
        for (size_t j = 0; j < c.swath.columns; ++j) {
            for (int k = 0; k < bpc; ++k) {
                const uint8_t v = c.data[j * bpc + k];
                // The test of v skips all eight bits of an empty byte at once.
                for (int b = 0; v != 0 && b < 8; ++b) {
                    if ((v & (0x80 >> b)) == 0)
                        continue;
                    const auto [plane, nozzle] = planeAndNozzle(p.layout, k, b);
                    // With base 99, plane 1 (lag 20) puts nozzle 15 on row 99 - 20 - 0 = 79 and
                    // nozzle 0 on row 99 - 20 - 15 = 64.
                    const int64_t row =
                        p.base - lagOf(g_.planes, plane) - (p.layout.nozzles - 1 - nozzle);
                    // First column 100, j = 50, depth 1 and origin 65 give x = 85, or 67 for the
                    // late plane. Both x and row can be negative or beyond the page; the callback
                    // has to deal with that.
                    const int64_t x = int64_t{c.swath.firstColumn} + static_cast<int64_t>(j) -
                                      (plane == p.layout.shiftPlane ? shift : 0) - originColumn;
                    f(plane, x, row);
                }
            }
        }
    }

    // Filled by build(); the references point into the builder and end with it.
    const std::vector<Placing> &placings() const { return placings_; }
    const Reconstruction &result() const { return out_; }

  private:
    // Dots left of or above the raster, or outside a page rebuilt as its
    // inked area, are off the page.
    static void fire(Page &pg, int plane, int64_t x, int64_t y)
    {
        uint8_t *f = x < 0 || y < 0 ? nullptr : fireAt(pg, plane, x, y);
        if (!f)
            ++pg.offPage[static_cast<size_t>(plane)];
        else if (*f < 255)
            ++*f;
    }

    const std::vector<Command> &cmds_;
    const Geometry &g_;
    Reconstruction out_;
    std::vector<Extent> extents_;
    std::vector<Placing> placings_;
    int64_t position_ = 0;
    bool lastWasColour_ = false;
    int lastColourGroup_ = 0;
    bool lastWasOpen_ = false;
    bool open_ = false;
};

} // namespace

// Check the result's error before using its pages: after a failure they may lack planes.
Reconstruction reconstruct(const std::vector<Command> &commands, const Geometry &geometry)
{
    return Builder(commands, geometry).run();
}

Bitmap planeBitmap(const Plane &plane)
{
    Bitmap b;
    b.width = plane.width;
    b.height = plane.height;
    b.bits.resize(plane.fires.size());
    // Reduces the counts to 0 or 1, so a dot fired twice looks like one fired once; checkPlane()
    // is what tells them apart.
    std::transform(plane.fires.begin(), plane.fires.end(), b.bits.begin(),
                   [](uint8_t f) { return static_cast<uint8_t>(f != 0); });
    return b;
}

PlaneCheck checkPlane(const Page &page, int plane, const Bitmap &expected)
{
    PlaneCheck r;
    const bool have = plane >= 0 && static_cast<size_t>(plane) < page.planes.size();
    const Plane empty;
    const Plane &got = have ? page.planes[static_cast<size_t>(plane)] : empty;
    // got covers raster rows page.top.. and columns page.left..
    const int w = std::max(got.width + page.left, expected.width);
    const int h = std::max(got.height + page.top, expected.height);
    const auto fired = [&](int x, int y) {
        x -= page.left;
        y -= page.top;
        return x >= 0 && y >= 0 && x < got.width && y < got.height ? got.at(x, y) : 0;
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool want = x < expected.width && y < expected.height && expected.at(x, y);
            const int f = fired(x, y);
            r.expected += want;
            r.printed += f > 0;
            r.missing += want && f == 0;
            r.extra += !want && f > 0;
            r.twice += f > 1;
        }
    if (have) {
        r.extra += page.offPage[static_cast<size_t>(plane)];
        r.printed += page.offPage[static_cast<size_t>(plane)];
    }
    return r;
}

} // namespace fcdecode

namespace fcdecode {

// Decides, for a six-plane job, which group each open swath belongs to, by testing its dots
// against the expected planes. The answers go into geometry.openGroups, so the caller must
// reconstruct again for them to take effect. For other plane counts, or when the build fails, the
// choice comes back empty and no groups are set.
GroupChoice chooseOpenGroups(const std::vector<Command> &commands, Geometry &geometry,
                             const DotTest &expected)
{
    GroupChoice choice;
    // Earlier answers must go first, as the builder would otherwise read the open swaths by them.
    geometry.openGroups.clear();
    if (geometry.planes != 6)
        return choice;
    // The builder refers to this same geometry, whose openGroups is changed in the loop below.
    // That does not disturb the scoring: forEachDot() reads only the plane count from it.
    Builder b(commands, geometry);
    b.build();
    if (!b.result().ok())
        return choice;
    for (const Placing &p : b.placings()) {
        if (!b.result().swaths[p.placement].groupOpen)
            continue;
        ++choice.open;
        const auto page = static_cast<size_t>(p.page);
        // One point for each dot the reading puts on a dot of the host's
        // plane, one off for each it puts elsewhere.
        int64_t score[2] = {0, 0};
        // One walk scores both readings, because the groups share lags, nozzle count and
        // middle-plane shift: plane 1 of the first group and plane 4 of the second put a dot at
        // the same place.
        b.forEachDot(p, b.result().pages[page].originColumn, [&](int plane, int64_t x, int64_t y) {
            // A swath of 100 dots with 20 on the first group's planes and 90 on the second's
            // scores 20 - 80 = -60 against 90 - 10 = 80.
            for (int group = 0; group < 2; ++group)
                score[group] += expected(page, plane % 3 + 3 * group, x, y) ? 1 : -1;
        });
        // Needs a strict lead. On a tie no entry is made, which leaves the first group in force,
        // and the swath is counted as tied.
        if (score[1] > score[0]) {
            geometry.openGroups[p.command] = 1;
            ++choice.second;
        } else if (score[1] == score[0]) {
            ++choice.tied;
        }
    }
    return choice;
}

GroupChoice chooseOpenGroups(const std::vector<Command> &commands, Geometry &geometry,
                             const std::vector<std::vector<Bitmap>> &expected)
{
    return chooseOpenGroups(commands, geometry, [&](size_t page, int plane, int64_t x, int64_t y) {
        // A page, plane or position outside the expected bitmaps counts as no dot, so the swath
        // loses a point there for either reading.
        if (page >= expected.size() || static_cast<size_t>(plane) >= expected[page].size())
            return false;
        const Bitmap &bm = expected[page][static_cast<size_t>(plane)];
        return x >= 0 && y >= 0 && x < bm.width && y < bm.height &&
               bm.at(static_cast<int>(x), static_cast<int>(y)) != 0;
    });
}

namespace {

// Topmost row and leftmost column that hold a dot; the two may come from different dots. INT64_MAX
// marks that none was seen.
struct Corner {
    int64_t top = INT64_MAX;
    int64_t left = INT64_MAX;
    bool found() const { return top != INT64_MAX; }
};

// Only ever lowers the corner, so calling it for several planes with one Corner gives the corner
// of them all together.
template <class At> void widen(Corner &c, int width, int height, At at)
{
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (at(x, y)) {
                c.top = std::min<int64_t>(c.top, y);
                c.left = std::min<int64_t>(c.left, x);
            }
}

} // namespace

std::optional<Offsets> alignOffsets(const Reconstruction &placed,
                                    const std::vector<std::vector<Bitmap>> &expected)
{
    for (size_t n = 0; n < placed.pages.size() && n < expected.size(); ++n) {
        Corner got, want;
        for (const Plane &pl : placed.pages[n].planes)
            widen(got, pl.width, pl.height, [&](int x, int y) { return pl.at(x, y) != 0; });
        if (got.found()) {
            got.top += placed.pages[n].top;
            got.left += placed.pages[n].left;
        }
        for (const Bitmap &bm : expected[n])
            widen(want, bm.width, bm.height, [&](int x, int y) { return bm.at(x, y) != 0; });
        if (!got.found() || !want.found())
            continue;
        if (got.top < want.top || got.left < want.left || got.top - want.top > 65535 ||
            got.left - want.left > 65535)
            return std::nullopt;
        return Offsets{static_cast<int>(got.top - want.top),
                       static_cast<int>(got.left - want.left)};
    }
    return std::nullopt;
}

} // namespace fcdecode
