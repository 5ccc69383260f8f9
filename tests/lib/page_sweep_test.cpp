// A sweep over every plane count, pass mode and data mode on generated
// pages, checking named invariants on every swath and every row:
//   - nozzle in range: no window holds more rows than the plane has nozzles;
//   - no row and pass printed twice, and every stored row gets all its passes;
//   - every dot within the host's range is laid once (the ink counters equal
//     the page's dots) and nothing outside the range is;
//   - every swath record follows the advance that belongs to it, and lands
//     at the paper position of the rows it prints.
#include "support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <tuple>

using namespace fctest;

namespace {

struct SweepState {
    std::set<std::tuple<int, int32_t, int>> passesLaid; // plane, row, state
    std::map<std::pair<int, int32_t>, int> passCount;   // plane, row -> passes
    std::deque<int32_t> composedBase;                   // bandBaseRow of each swath
    std::vector<std::string> faults;
    int32_t bandShift = 0; // rows passed over by long gaps, not in bandBaseRow
};

SweepState *sweep = nullptr;

int nozzlesOf(const FCState *s, int p)
{
    if (s->planeEnd == 1 || (s->planeEnd == 4 && p == 3))
        return s->blackPenNozzles;
    return s->colorPenNozzles;
}

uint8_t checkingComposer(FCJob *job, int16_t group)
{
    const FCState *s = fcState(job);
    int first = group == secondColorGroup ? 3 : 0;
    int count = group == blackGroup ? 1 : 3;
    if (group == blackGroup && s->planeEnd == 4)
        first = 3;
    for (int p = first; p < first + count; ++p) {
        const int rows = static_cast<uint16_t>(s->passRows[p]);
        if (rows > nozzlesOf(s, p))
            sweep->faults.push_back("window larger than the nozzle column");
        for (int i = 0; i < rows; ++i) {
            const int32_t r = s->printedThrough[p] + i;
            if (r == s->rowsStored[p])
                break;
            const uint8_t state = s->rowPassState[p][ringPos(s, r)];
            if (state == passFinished)
                continue;
            if (!sweep->passesLaid.insert({p, r, state}).second)
                sweep->faults.push_back("row " + std::to_string(r) + " pass printed twice");
            ++sweep->passCount[{p, r}];
        }
    }
    const uint8_t result = composeSwathReference(job, group);
    if (result == 1)
        sweep->composedBase.push_back(s->bandBaseRow);
    return result;
}

struct Mode {
    uint8_t planes, quality, passClass;
    int passes;
};

std::ostream &operator<<(std::ostream &os, const Mode &m)
{
    return os << int(m.planes) << " planes, quality " << int(m.quality) << ", class "
              << int(m.passClass);
}

class PageSweep : public ::testing::TestWithParam<Mode> {
  protected:
    Fresh fresh;
};

// Rows of a page: each row's range and bytes; rows without ink are skipped
// like a host would, with an occasional long gap.
struct PageRow {
    int32_t row;
    int16_t begin, end;
    Bytes bytes;
};

std::vector<PageRow> generatePage(std::mt19937 &rng, int planes, int bytesPerRow)
{
    std::vector<PageRow> rows;
    const int32_t count = std::uniform_int_distribution<int32_t>(1, 260)(rng);
    int32_t row = std::uniform_int_distribution<int32_t>(0, 3)(rng) == 0
                      ? std::uniform_int_distribution<int32_t>(0, 300)(rng)
                      : 0;
    const int density = std::uniform_int_distribution<int>(1, 100)(rng);
    for (int32_t n = 0; n < count; ++n) {
        PageRow r;
        r.row = row;
        int16_t a = int16_t(std::uniform_int_distribution<int>(0, bytesPerRow)(rng));
        int16_t b = int16_t(std::uniform_int_distribution<int>(0, bytesPerRow)(rng));
        r.begin = std::min(a, b);
        r.end = std::max(a, b);
        r.bytes.resize(size_t(planes) * bytesPerRow);
        for (auto &byte : r.bytes) {
            byte = 0;
            for (int bit = 0; bit < 8; ++bit)
                if (std::uniform_int_distribution<int>(1, 100)(rng) <= density)
                    byte |= uint8_t(1 << bit);
        }
        rows.push_back(std::move(r));
        const int jump = std::uniform_int_distribution<int>(0, 40)(rng);
        row += jump == 0  ? std::uniform_int_distribution<int32_t>(126, 400)(rng)
               : jump < 4 ? std::uniform_int_distribution<int32_t>(2, 125)(rng)
                          : 1;
    }
    return rows;
}

// Dots the host asked for: inside [begin, end) of each plane row.
std::vector<uint64_t> dotsInRange(const std::vector<PageRow> &rows, int planes, int bytesPerRow)
{
    std::vector<uint64_t> dots(planes, 0);
    for (const auto &r : rows)
        for (int p = 0; p < planes; ++p)
            for (int i = r.begin; i < r.end; ++i)
                dots[p] += __builtin_popcount(r.bytes[size_t(p) * bytesPerRow + i]);
    return dots;
}

// The stream after the page-start commands: every advance is followed by a
// record, and each record lands where its rows are.
void checkStream(const std::vector<Command> &commands, size_t from, uint16_t top, SweepState &state,
                 const std::vector<std::pair<int32_t, int32_t>> &gapShifts)
{
    int64_t paper = 0;
    bool afterAdvance = false;
    size_t recordIndex = 0;
    (void)gapShifts;
    for (size_t i = from; i < commands.size(); ++i) {
        const Bytes &c = commands[i].bytes;
        ASSERT_GE(c.size(), 4u);
        ASSERT_EQ(c[0], 0x1B);
        ASSERT_EQ(c[1], 0x2A);
        if (c[2] == 0x03) {
            ASSERT_FALSE(afterAdvance) << "two advances in a row";
            ASSERT_EQ(c.size(), 5u);
            paper += uint16_t(c[3] << 8 | c[4]);
            afterAdvance = true;
        } else if (c[2] == 0x04) {
            ASSERT_EQ(size_t(c[3] << 8 | c[4]), c.size());
            ASSERT_LT(recordIndex, state.composedBase.size());
            const int32_t base = state.composedBase[recordIndex++];
            // The paper has moved by the top offset plus every row up to the
            // band's position.
            EXPECT_EQ(paper, int64_t(top) + base + 1) << "record " << recordIndex;
            afterAdvance = false;
        } else {
            ASSERT_EQ(i, commands.size() - 1) << "only the eject after the swaths";
            ASSERT_EQ(c, (Bytes{0x1B, 0x2A, 0x07, 0x65}));
            ASSERT_FALSE(afterAdvance) << "an advance without its swath";
        }
    }
    EXPECT_EQ(recordIndex, state.composedBase.size()) << "every composed swath is sent";
}

TEST_P(PageSweep, InvariantsHoldOnGeneratedPages)
{
    const Mode mode = GetParam();
    std::mt19937 rng(1234 + mode.planes * 100 + mode.quality * 10 + mode.passClass);
    fcTestUseComposer(checkingComposer);
    // FC_SWEEP_PAGES lowers the count for slow runs (valgrind).
    const char *pagesSetting = std::getenv("FC_SWEEP_PAGES");
    const int pages = pagesSetting != nullptr ? std::atoi(pagesSetting) : 250;
    for (int page = 0; page < pages; ++page) {
        const uint16_t width = uint16_t(16 * std::uniform_int_distribution<int>(1, 12)(rng));
        FCJob job = makeJob(mode.planes, width, mode.quality, mode.passClass);
        job.topOffset = uint16_t(std::uniform_int_distribution<int>(0, 200)(rng));
        job.feedFlag = uint8_t(page % 3 == 0);
        ASSERT_EQ(FCStartDoc(&job), 1);
        sent().clear();
        ASSERT_EQ(FCStartPage(&job), 1);
        ASSERT_EQ(job.passMode, mode.passes == 1 ? 0 : mode.passes == 2 ? 1 : 2);
        const size_t firstSwathCommand = sent().size();
        const int bpr = stateOf(job)->bytesPerRow;

        SweepState state;
        sweep = &state;
        const auto rows = generatePage(rng, mode.planes, bpr);
        std::set<std::pair<int, int32_t>> inked; // plane, row
        for (const auto &r : rows)
            for (int p = 0; p < mode.planes; ++p)
                for (int i = r.begin; i < r.end; ++i)
                    if (r.bytes[size_t(p) * bpr + i] != 0)
                        inked.insert({p, r.row});
        for (const auto &r : rows) {
            Bytes copy = r.bytes;
            FCOutputStrip(&job, copy.data(), r.row, r.begin, r.end);
        }
        FCEndPage(&job);
        sweep = nullptr;

        SCOPED_TRACE(testing::Message() << "page " << page << ", width " << width);
        EXPECT_TRUE(state.faults.empty()) << state.faults.front();
        // Rows with ink are composed in every pass (blank ones are stepped
        // through their passes without a swath).
        for (const auto &[p, r] : inked)
            ASSERT_EQ((state.passCount[{p, r}]), mode.passes) << "plane " << p << " row " << r;

        InkUsage usage;
        FCGetInkUsage(&job, &usage);
        const auto want = dotsInRange(rows, mode.planes, bpr);
        for (int p = 0; p < mode.planes; ++p)
            EXPECT_EQ(usage.dots[p], want[p]) << "plane " << p;
        checkStream(sent(), firstSwathCommand, job.topOffset, state, {});
        FCEndDoc(&job);
        if (HasFatalFailure() || HasNonfatalFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryMode, PageSweep,
                         ::testing::Values(Mode{1, 2, 0, 1}, Mode{1, 2, 1, 2}, Mode{1, 2, 2, 4},
                                           Mode{1, 0, 3, 4}, Mode{1, 4, 0, 1}, Mode{1, 4, 1, 2},
                                           Mode{3, 2, 0, 1}, Mode{3, 2, 1, 2}, Mode{3, 2, 2, 4},
                                           Mode{3, 4, 0, 1}, Mode{3, 4, 5, 2}, Mode{4, 2, 0, 1},
                                           Mode{4, 2, 1, 2}, Mode{4, 2, 4, 4}, Mode{4, 4, 0, 1},
                                           Mode{4, 4, 2, 2}, Mode{6, 2, 0, 1}, Mode{6, 0, 1, 2},
                                           Mode{6, 2, 2, 4}, Mode{6, 4, 0, 1}, Mode{6, 4, 1, 2}),
                         [](const testing::TestParamInfo<Mode> &info) {
                             const Mode &m = info.param;
                             return std::to_string(m.planes) + "planes_q" +
                                    std::to_string(m.quality) + "_" + std::to_string(m.passes) +
                                    "pass";
                         });

} // namespace
