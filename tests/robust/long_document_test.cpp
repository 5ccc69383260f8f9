// Long documents: 1,000 pages in every plane count and pass mode, with the
// ink counters matching the dots of every page, no allocation after the
// document starts, every block released at the end, flat peak memory, and
// the same bytes every time.
#include "fcstate.h"
#include "fctest_stream.h"
#include "fctesthooks.h"
#include "support.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>

using namespace fc;

namespace {

// FC_ROBUST_PAGES overrides; sanitizer builds default to fewer pages.
int pagesPerDocument()
{
    if (const char *s = std::getenv("FC_ROBUST_PAGES"))
        return std::max(20, std::atoi(s));
    return FC_ROBUST_DEFAULT_PAGES;
}

struct Mode {
    uint8_t planes;
    uint8_t passClass; // with quality 2: 0 one pass, 1 two, 2 four
};

constexpr uint16_t kWidth = 64;
constexpr int kBytesPerRow = kWidth / 8;

// One generated page fed to the library; returns the dots inside the ranges.
std::array<uint64_t, 6> feedPage(FCJob &job, int page, std::vector<uint8_t> &strip)
{
    std::array<uint64_t, 6> dots{};
    uint32_t seed = 2654435761u * static_cast<uint32_t>(page + 1);
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    const int rows = 24 + page % 40;
    int32_t row = page % 7;
    for (int n = 0; n < rows; ++n) {
        const int begin = static_cast<int>(next() >> 29);               // 0-7
        const int end = begin + 1 + static_cast<int>(next() >> 30) * 2; // up to 8
        for (auto &byte : strip)
            byte = static_cast<uint8_t>(next() >> 24);
        for (int p = 0; p < job.planeCount; ++p)
            for (int i = begin; i < std::min(end, kBytesPerRow); ++i)
                dots[p] += __builtin_popcount(strip[p * kBytesPerRow + i]);
        FCOutputStrip(&job, strip.data(), row, begin, end);
        const uint32_t jump = next() >> 27;
        row += jump == 0 ? 200 : jump < 3 ? 30 : 1; // long gaps, short gaps, adjacent rows
    }
    return dots;
}

struct DocumentRun {
    robust::Digest stream;
    long peakAtPage10 = 0;
    long peakAtEnd = 0;
};

DocumentRun runDocument(const Mode &m, int pages)
{
    DocumentRun run;
    robust::digest() = {};
    FCJob job = fctest::makeJob(m.planes, kWidth, 2, m.passClass);
    job.topOffset = 3;
    job.writeProc = robust::digestCommand;
    std::vector<uint8_t> strip(size_t{m.planes} * kBytesPerRow);
    fcTestResetCounters();
    EXPECT_EQ(FCStartDoc(&job), 1);
    const int allocated = fcTestAllocations();
    robust::resetPeakRss();
    for (int page = 0; page < pages; ++page) {
        job.feedFlag = page % 5 == 0;
        EXPECT_EQ(FCStartPage(&job), 1);
        const auto want = feedPage(job, page, strip);
        FCEndPage(&job);
        InkUsage usage;
        FCGetInkUsage(&job, &usage);
        for (int p = 0; p < m.planes; ++p)
            if (usage.dots[p] != want[p]) {
                ADD_FAILURE() << "page " << page << " plane " << p << ": " << usage.dots[p]
                              << " dots laid, " << want[p] << " sent";
                FCEndDoc(&job);
                return run;
            }
        if (page == 9)
            run.peakAtPage10 = robust::peakRssKiB();
    }
    run.peakAtEnd = robust::peakRssKiB();
    EXPECT_EQ(fcTestAllocations(), allocated) << "allocations after the document started";
    FCEndDoc(&job);
    EXPECT_EQ(fcTestReleases(), fcTestAllocations()) << "blocks not released";
    run.stream = robust::digest();
    return run;
}

std::string modeName(const Mode &m)
{
    static const char *const passes[] = {"1pass", "2pass", "4pass"};
    return std::to_string(m.planes) + "planes_" + passes[m.passClass];
}

class LongDocument : public ::testing::TestWithParam<Mode> {};

TEST_P(LongDocument, EveryPageCompleteMemoryFlatBytesRepeatable)
{
    const int pages = pagesPerDocument();
    const DocumentRun first = runDocument(GetParam(), pages);
    ASSERT_FALSE(HasFailure());
    EXPECT_FALSE(first.stream.malformed);
    EXPECT_LT(first.stream.longest, 65536u);
    EXPECT_GE(first.stream.commands, static_cast<uint64_t>(3 * pages));
    // The same document again gives the same bytes.  Its memory is measured
    // on this second run, once code and heap have been touched by the first.
    const DocumentRun second = runDocument(GetParam(), pages);
    EXPECT_EQ(second.stream, first.stream);
    ASSERT_GT(second.peakAtPage10, 0) << "no VmHWM in /proc/self/status";
    if (FC_ROBUST_CHECK_RSS) {
        EXPECT_LE(second.peakAtEnd, second.peakAtPage10)
            << "peak RSS grew from page 10 to page " << pages << " (KiB)";
    }
}

INSTANTIATE_TEST_SUITE_P(EveryPlaneCountAndPassMode, LongDocument,
                         ::testing::Values(Mode{1, 0}, Mode{1, 1}, Mode{1, 2}, Mode{3, 0},
                                           Mode{3, 1}, Mode{3, 2}, Mode{4, 0}, Mode{4, 1},
                                           Mode{4, 2}, Mode{6, 0}, Mode{6, 1}, Mode{6, 2}),
                         [](const auto &info) { return modeName(info.param); });

} // namespace
