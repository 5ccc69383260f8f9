// The block composers must build every swath exactly as the reference
// composer does: the same record bytes, header fields, dot counts and result,
// and so the same command stream for a whole page (whose rows the fast row
// copy stores, and the reference page's the portable one).
#include "fc_limits.h"
#include "fcstate.h"
#include "fctest_stream.h"
#include "fctest_swath.h"
#include "fctesthooks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

using namespace fc;

namespace {

// --- the comparing composer ----------------------------------------------------

struct Comparison {
    ComposeFn candidate = nullptr;
    int swaths = 0;
    int inkedSwaths = 0;
    int mismatches = 0;
    std::string firstMismatch;
};
Comparison comparison;

void noteMismatch(const FCState *s, int16_t group, const char *what)
{
    if (comparison.mismatches++ == 0)
        comparison.firstMismatch =
            std::string(what) + " differs in swath " + std::to_string(comparison.swaths) +
            ", group " + std::to_string(group) + ", left " + std::to_string(s->swathLeft) +
            ", right " + std::to_string(s->swathRight);
}

// Composes with the reference, then over a soiled data area with the
// candidate, and compares.  The candidate's swath is the one sent.
uint8_t comparingComposer(FCJob *job, int16_t group)
{
    FCState *s = fcState(job);
    uint8_t *area = s->commandBuffer + fcHeaderBytes;
    const size_t areaBytes = static_cast<size_t>(s->commandBufferSize - fcHeaderBytes);
    uint32_t dotsBefore[fcMaxPlanes];
    std::memcpy(dotsBefore, s->inkDots, sizeof dotsBefore);

    const fctest::SwathResult expected =
        fctest::swathResultOf(s, composeSwathReference(job, group));
    const std::vector<uint8_t> expectedData(area, area + fctest::swathRecordBytes(s));

    std::memcpy(s->inkDots, dotsBefore, sizeof dotsBefore);
    std::memset(area, 0xA5, areaBytes);
    const fctest::SwathResult actual = fctest::swathResultOf(s, comparison.candidate(job, group));

    ++comparison.swaths;
    comparison.inkedSwaths += expected.result;
    if (!(actual == expected))
        noteMismatch(s, group, "result, header field or dot count");
    else if (std::memcmp(expectedData.data(), area, expectedData.size()) != 0)
        noteMismatch(s, group, "record data");
    return actual.result;
}

// --- generated pages ---------------------------------------------------------------

enum class Ink { sparse, dense, structured, margins };

struct PageCase {
    uint8_t planes;
    uint8_t quality;
    uint8_t passClass;
    Ink ink;
    uint16_t width; // 0: the widest the job accepts
};

// One row of every plane and its ink range.
struct Row {
    int32_t number;
    int32_t begin, end;
    std::vector<uint8_t> strip;
};

// Sparse pages: short random ranges (odd bounds, empty ones) of rare dots,
// blank planes, skipped rows and one gap long enough to start a new band.
// Dense pages: every dot, full width.  Structured pages: blocks of solid ink
// with ragged edges and blank bands.  Margin pages: ink only near the left
// edge, the right edge or both, so a swath's middle has none.
std::vector<Row> makePage(const PageCase &c, uint16_t width, int rows, uint32_t seed)
{
    std::mt19937 rng(seed);
    const int bytesPerRow = (c.quality == 4 ? 2 : 1) * width / 8;
    std::vector<Row> page;
    int32_t number = 0;
    for (int i = 0; i < rows; ++i) {
        Row row{number, 0, bytesPerRow, std::vector<uint8_t>(c.planes * bytesPerRow)};
        switch (c.ink) {
        case Ink::dense: std::fill(row.strip.begin(), row.strip.end(), 0xFF); break;
        case Ink::sparse:
            row.begin = static_cast<int32_t>(rng() % (bytesPerRow + 1));
            row.end = static_cast<int32_t>(rng() % (bytesPerRow + 1));
            for (int p = 0; p < c.planes; ++p) {
                if (rng() % 4 == 0)
                    continue; // this plane blank
                for (int b = 0; b < bytesPerRow; ++b)
                    row.strip[p * bytesPerRow + b] =
                        static_cast<uint8_t>(rng() & rng() & rng() & rng());
            }
            break;
        case Ink::structured: {
            const bool blankBand = (i / 24) % 3 == 2;
            for (int p = 0; p < c.planes && !blankBand; ++p)
                for (int b = 0; b < bytesPerRow; ++b)
                    if (((b + 5 * p) / 7 + i / 9) % 2 == 0)
                        row.strip[p * bytesPerRow + b] = b % 7 == 0 ? 0x3C : 0xFF;
            row.begin = static_cast<int32_t>(rng() % 5);
            row.end = bytesPerRow - static_cast<int32_t>(rng() % 5);
            break;
        }
        case Ink::margins: {
            const int side = (i / 7) % 4; // 0 left, 1 right, 2 both, 3 blank
            const int reach = 1 + static_cast<int>(rng() % 6);
            for (int p = 0; p < c.planes; ++p)
                for (int b = 0; b < reach && b < bytesPerRow; ++b) {
                    if (side == 0 || side == 2)
                        row.strip[p * bytesPerRow + b] = static_cast<uint8_t>(rng() | 0x11);
                    if (side == 1 || side == 2)
                        row.strip[p * bytesPerRow + bytesPerRow - 1 - b] =
                            static_cast<uint8_t>(rng() | 0x88);
                }
            break;
        }
        }
        page.push_back(std::move(row));
        number += c.ink == Ink::dense ? 1
                  : i == rows / 2     ? 140
                                      : 1 + static_cast<int32_t>(rng() % 3);
    }
    return page;
}

// Formats a page with the given composer and row copy and returns its
// command stream.
std::vector<uint8_t> formatPage(const PageCase &c, uint16_t width, const std::vector<Row> &page,
                                ComposeFn composer, RowCopyFn rowCopy, InkUsage &usage)
{
    fctest::sent().clear();
    fcTestUseComposer(composer);
    fcTestUseRowCopy(rowCopy);
    FCJob job = fctest::makeJob(c.planes, width, c.quality, c.passClass);
    job.leftOffset = 40;
    job.topOffset = 12;
    EXPECT_EQ(FCStartDoc(&job), 1);
    EXPECT_EQ(FCStartPage(&job), 1);
    std::vector<uint8_t> strip;
    for (const Row &row : page) {
        strip = row.strip; // the formatter may zero bytes of its strip
        FCOutputStrip(&job, strip.data(), row.number, row.begin, row.end);
    }
    FCEndPage(&job);
    FCGetInkUsage(&job, &usage);
    FCEndDoc(&job);
    fcTestUseComposer(composeSwathFast);
    fcTestUseRowCopy(copyRowFast);
    return fctest::sentStream();
}

enum class Candidate { fast, sse2, portable };

using Param = std::tuple<uint8_t, std::tuple<uint8_t, uint8_t>, Ink, uint16_t, Candidate>;

class ComposeDifferential : public ::testing::TestWithParam<Param> {};

TEST_P(ComposeDifferential, EverySwathMatchesTheReference)
{
    const auto [planes, mode, ink, requestedWidth, candidate] = GetParam();
    const PageCase c{planes, std::get<0>(mode), std::get<1>(mode), ink, requestedWidth};
    const uint16_t width =
        requestedWidth != 0 ? requestedWidth : FCMaxPixelWidth(planes, c.quality);
    const int rows = requestedWidth != 0 ? 260 : 70;
    const std::vector<Row> page = makePage(c, width, rows, 1234u + planes * 31u + width);

    comparison = Comparison{};
    comparison.candidate = candidate == Candidate::fast   ? composeSwathFast
                           : candidate == Candidate::sse2 ? composeSwathSse2
                                                          : composeSwathPortable;
    InkUsage compared{}, reference{};
    // The reference stream also stores its rows with the portable row copy.
    const std::vector<uint8_t> comparedStream =
        formatPage(c, width, page, comparingComposer, copyRowFast, compared);
    const std::vector<uint8_t> referenceStream =
        formatPage(c, width, page, composeSwathReference, copyRowPortable, reference);

    EXPECT_EQ(comparison.mismatches, 0) << comparison.firstMismatch;
    EXPECT_GT(comparison.inkedSwaths, 0);
    EXPECT_EQ(comparedStream, referenceStream);
    EXPECT_EQ(std::memcmp(compared.dots, reference.dots, sizeof compared.dots), 0);
}

const char *inkName(Ink ink)
{
    return ink == Ink::sparse    ? "sparse"
           : ink == Ink::dense   ? "dense"
           : ink == Ink::margins ? "margins"
                                 : "structured";
}

std::string caseName(const ::testing::TestParamInfo<Param> &info)
{
    const auto [planes, mode, ink, width, candidate] = info.param;
    static const char *const candidates[] = {"_fast", "_sse2", "_portable"};
    return "planes" + std::to_string(planes) + "_q" + std::to_string(std::get<0>(mode)) + "_class" +
           std::to_string(std::get<1>(mode)) + "_" + inkName(ink) + "_w" +
           (width != 0 ? std::to_string(width) : std::string("max")) +
           candidates[static_cast<int>(candidate)];
}

// qualityLevel 2 with passClass 0, 1, 2: one, two, four passes in data mode 2;
// qualityLevel 4 with passClass 0, 1: one and two passes in data mode 3.
INSTANTIATE_TEST_SUITE_P(
    Pages, ComposeDifferential,
    ::testing::Combine(::testing::Values<uint8_t>(1, 3, 4, 6),
                       ::testing::Values(std::make_tuple<uint8_t, uint8_t>(2, 0),
                                         std::make_tuple<uint8_t, uint8_t>(2, 1),
                                         std::make_tuple<uint8_t, uint8_t>(2, 2),
                                         std::make_tuple<uint8_t, uint8_t>(4, 0),
                                         std::make_tuple<uint8_t, uint8_t>(4, 1)),
                       ::testing::Values(Ink::sparse, Ink::dense, Ink::structured, Ink::margins),
                       ::testing::Values<uint16_t>(16, 208, 720),
                       ::testing::Values(Candidate::fast, Candidate::sse2, Candidate::portable)),
    caseName);

// The widest page of every job kind, dense: the last columns of the widest
// swath stay inside the data area (the sanitizer build watches the bounds).
INSTANTIATE_TEST_SUITE_P(
    WidestPages, ComposeDifferential,
    ::testing::Combine(::testing::Values<uint8_t>(1, 3, 4, 6),
                       ::testing::Values(std::make_tuple<uint8_t, uint8_t>(2, 0),
                                         std::make_tuple<uint8_t, uint8_t>(4, 1)),
                       ::testing::Values(Ink::dense), ::testing::Values<uint16_t>(0),
                       ::testing::Values(Candidate::fast, Candidate::sse2, Candidate::portable)),
    caseName);

} // namespace
