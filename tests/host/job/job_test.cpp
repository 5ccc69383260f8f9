// The job room: media, ink ranges, the formatter driver's routing of
// output, offsets, page heights and documents of a print job.
#include "fchost.h"
#include "fcdecode.h"
#include "fctest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

// Media by any of their names (fcformat's key, the PPD's choice, IPP's
// keyword with or without a suffix); Auto is photo paper for six planes;
// the job's own ink limit wins over the media's.
TEST(Media, NamesDefaultsAndInkLimits)
{
    const struct {
        const char *name;
        std::optional<fchost::Media> media;
    } names[] = {
        {"plain", fchost::Media::Plain},       {"Photo", fchost::Media::Photo},
        {"stationery", fchost::Media::Plain},  {"photographic-glossy", fchost::Media::Photo},
        {"ENVELOPE", fchost::Media::Envelope}, {"auto", fchost::Media::Auto},
        {"transparency", std::nullopt},        {"", std::nullopt},
        {"photographicx", std::nullopt}};
    for (const auto &n : names)
        EXPECT_EQ(fchost::parseMedia(n.name), n.media) << n.name;
    fchost::JobSettings job;
    for (int planes : {1, 3, 4, 6}) {
        job.planes = planes;
        EXPECT_EQ(fchost::inkLimitOf(job), planes == 6 ? 320 : 280) << planes;
    }
    job.media = fchost::Media::Envelope;
    EXPECT_EQ(fchost::inkLimitOf(job), 240);
    job.inkLimit = 150;
    EXPECT_EQ(fchost::inkLimitOf(job), 150);
}

TEST(InkRange, TightOverAllPlanes)
{
    struct Case {
        std::vector<std::pair<int, int>> dots; // plane, byte
        int begin, end;
    };
    const Case cases[] = {
        {{}, 0, 0},
        {{{2, 5}}, 5, 6},
        {{{0, 1}, {1, 9}}, 1, 10},
        {{{1, 0}, {2, 11}}, 0, 12},
        {{{0, 7}, {0, 3}, {2, 4}}, 3, 8},
    };
    for (const Case &c : cases) {
        uint8_t strip[3 * 12] = {};
        for (auto [plane, byte] : c.dots)
            strip[plane * 12 + byte] = 0x10;
        const fchost::ByteRange r = fchost::inkRange(strip, 3, 12);
        EXPECT_EQ(r.begin, c.begin);
        EXPECT_EQ(r.end, c.end);
    }
    // Rows scanned a word at a time: every width around the word size, a
    // dot or two anywhere, against the first and last inked byte.
    std::mt19937 rng(11);
    for (uint32_t width = 1; width <= 40; ++width)
        for (int trial = 0; trial < 50; ++trial) {
            std::vector<uint8_t> strip(4 * width, 0);
            for (int d = int(rng() % 3); d > 0; --d)
                strip[rng() % strip.size()] = uint8_t(1 + rng() % 255);
            int begin = int(width), end = 0;
            for (size_t i = 0; i < strip.size(); ++i)
                if (strip[i]) {
                    begin = std::min(begin, int(i % width));
                    end = std::max(end, int(i % width) + 1);
                }
            const fchost::ByteRange r = fchost::inkRange(strip.data(), 4, width);
            if (begin >= end) {
                EXPECT_TRUE(r.empty()) << width;
                continue;
            }
            ASSERT_EQ(r.begin, begin) << width;
            ASSERT_EQ(r.end, end) << width;
        }
}

std::vector<uint8_t> bytes(std::initializer_list<int> v)
{
    return std::vector<uint8_t>(v.begin(), v.end());
}

// The carrier and eject commands work before any document of the process.
TEST(Formatter, ShortCommandsWithoutDocument)
{
    std::vector<uint8_t> out;
    fchost::JobSettings job;
    job.width = 64;
    fchost::Formatter f(job, fctest::recordInto(out));
    f.installCartridge();
    EXPECT_EQ(out, bytes({0x1b, 0x2a, 0x05, 0x00}));
    out.clear();
    f.sendCartridgeHome();
    EXPECT_EQ(out, bytes({0x1b, 0x2a, 0x05, 0x01}));
    out.clear();
    f.ejectPage();
    EXPECT_EQ(out, bytes({0x1b, 0x2a, 0x07, 0x65}));
}

// Two documents open at once, their pages interleaved: each stream is the
// one its job gives alone, and a failing sink is reported at the end.
TEST(Formatter, DocumentsKeepTheirOwnStreams)
{
    fchost::JobSettings a, b;
    a.width = 100;
    b.width = 48;
    b.planes = 1;
    b.quality = 4;
    fchost::Image img;
    img.width = 100;
    img.height = 90;
    img.channels = 3;
    img.pixels.resize(size_t(100) * 90 * 3);
    for (size_t i = 0; i < img.pixels.size(); ++i)
        img.pixels[i] = uint8_t(i * 7 % 251);
    const fchost::PlaneSet pageA = fchost::halftoneImage(img, a);
    const fchost::PlaneSet pageB = fchost::halftoneImage(img, b);
    const auto aloneA = fchost::formatPages(a, {pageA, pageA});
    const auto aloneB = fchost::formatPages(b, {pageB, pageB});

    std::vector<uint8_t> outA, outB;
    fchost::Formatter fa(a, fctest::recordInto(outA));
    fchost::Formatter fb(b, fctest::recordInto(outB));
    fa.startDoc();
    fb.startDoc();
    for (int i = 0; i < 2; ++i) {
        fa.outputPage(pageA);
        fb.outputPage(pageB);
    }
    fa.endDoc();
    fb.endDoc();
    EXPECT_EQ(outA, aloneA);
    EXPECT_EQ(outB, aloneB);

    fchost::Formatter failing(a, fctest::failingSink());
    failing.startDoc();
    failing.outputPage(pageA);
    EXPECT_FALSE(failing.ok());
    EXPECT_THROW(failing.endDoc(), fchost::Error);
}

std::vector<uint8_t> collect(const fchost::JobSettings &job, const fchost::PlaneSet &page)
{
    return fchost::formatPages(job, {page});
}

// The widest left offset accepted puts every dot where it belongs, colour
// swaths' extra columns and all; one column more is refused.
TEST(LeftOffset, WidestAcceptedPrintsEveryDotAndOneMoreIsRefused)
{
    for (int planes : {1, 3, 4, 6})
        for (int quality : {0, 2, 4})
            for (uint32_t width : {16u, 64u}) {
                SCOPED_TRACE(testing::Message()
                             << planes << " planes, quality " << quality << ", width " << width);
                fchost::JobSettings job;
                job.planes = planes;
                job.quality = quality;
                job.width = width;
                const int32_t widest = fchost::maxLeftOffset(job);
                ASSERT_GT(widest, 0);
                job.left = uint16_t(widest + 1);
                EXPECT_THROW(fchost::validate(job), fchost::Error);
                job.left = uint16_t(widest);
                ASSERT_NO_THROW(fchost::validate(job));

                const uint32_t bits = width * uint32_t(fchost::dataDepth(quality));
                fchost::PlaneSet page(planes, 3, bits);
                std::fill(page.bits.begin(), page.bits.end(), 0xFF);
                const fcdecode::Parsed parsed = fcdecode::parse(collect(job, page));
                ASSERT_TRUE(parsed.ok()) << parsed.error->what();
                fcdecode::Geometry g;
                g.planes = planes;
                g.left = widest;
                const fcdecode::Reconstruction rec = fcdecode::reconstruct(parsed.commands, g);
                ASSERT_TRUE(rec.ok()) << rec.error->what();
                ASSERT_EQ(rec.pages.size(), 1u);
                fcdecode::Bitmap all;
                all.width = int(bits);
                all.height = 3;
                all.bits.assign(size_t(bits) * 3, 1);
                for (int p = 0; p < planes; ++p) {
                    const fcdecode::PlaneCheck check = fcdecode::checkPlane(rec.pages[0], p, all);
                    EXPECT_TRUE(check.exact()) << "plane " << p << ": " << check.missing
                                               << " missing, " << check.extra << " extra";
                }
            }
}

// The tallest page a top offset leaves, inked only on its last row (the
// farthest the paper must travel in one advance), feeds forward in every
// mode; the page is refused one row taller.
TEST(PageRows, TallestPageFeedsOnlyForward)
{
    for (int planes : {1, 3, 4, 6})
        for (int quality : {0, 2, 4})
            for (int passClass : {0, 1, 2})
                for (uint16_t top : {uint16_t(0), uint16_t(1000)}) {
                    SCOPED_TRACE(testing::Message()
                                 << planes << " planes, quality " << quality << ", pass class "
                                 << passClass << ", top " << top);
                    fchost::JobSettings job;
                    job.planes = planes;
                    job.quality = quality;
                    job.passClass = passClass;
                    job.top = top;
                    job.width = 16;
                    const uint32_t rows = fchost::maxPageRows(job);
                    ASSERT_EQ(rows, FCMaxPageRows(top));
                    const uint32_t bits = 16 * uint32_t(fchost::dataDepth(quality));
                    fchost::PlaneSet page(planes, rows, bits);
                    for (int p = 0; p < planes; ++p)
                        std::fill_n(page.row(p, rows - 1), page.bytesPerRow, 0xFF);
                    const fcdecode::Parsed parsed = fcdecode::parse(collect(job, page));
                    ASSERT_TRUE(parsed.ok()) << parsed.error->what();
                    for (const fcdecode::Command &c : parsed.commands) {
                        if (c.kind == fcdecode::Kind::PaperAdvance) {
                            EXPECT_GT(c.advance, 0);
                        }
                    }

                    fchost::PlaneSet taller(planes, rows + 1, bits);
                    for (int p = 0; p < planes; ++p)
                        std::fill_n(taller.row(p, rows), taller.bytesPerRow, 0xFF);
                    EXPECT_THROW(collect(job, taller), fchost::Error);
                }
}

// Pages of one job: a new document exactly when planes, padded width or
// data depth change; the stream is that of each run of pages alone.
TEST(PrintJob, ReopensTheDocumentWhenThePageShapeChanges)
{
    auto job = [](int planes, int quality, uint32_t width, int passClass = 1, uint16_t left = 0) {
        fchost::JobSettings j = fctest::jobOf(planes, quality, width, passClass);
        j.left = left;
        return j;
    };
    // Runs of pages that share a document.
    const std::vector<std::vector<fchost::JobSettings>> runs = {
        {job(4, 2, 100), job(4, 0, 97, 2, 30)}, // one depth; both pad to 112
        {job(4, 4, 100)},                       // depth 2
        {job(4, 2, 100)},
        {job(1, 2, 100)},                    // planes
        {job(1, 2, 200), job(1, 2, 193, 0)}, // padded width 208 both
    };
    std::vector<uint8_t> expected, out;
    fchost::PrintJob print(fctest::recordInto(out));
    uint32_t seed = 1;
    for (const auto &run : runs) {
        // The run alone, page by page with its own settings.
        fchost::Formatter alone(run[0], fctest::recordInto(expected));
        alone.startDoc();
        for (const fchost::JobSettings &j : run) {
            const fchost::PlaneSet page = fctest::patternPage(j, 40, seed++);
            alone.startPage(j);
            print.startPage(j);
            std::vector<uint8_t> strip(size_t(page.planes) * page.bytesPerRow);
            for (uint32_t y = 0; y < page.rows; ++y) {
                page.copyStrip(y, strip.data());
                std::vector<uint8_t> copy = strip;
                alone.outputRow(int32_t(y), strip.data());
                print.outputRow(int32_t(y), copy.data());
            }
            alone.endPage();
            print.endPage();
        }
        alone.endDoc();
    }
    print.end();
    EXPECT_EQ(print.documents(), int(runs.size()));
    EXPECT_EQ(out, expected);

    fchost::PrintJob failing(fctest::failingSink());
    failing.startPage(job(1, 2, 16));
    failing.endPage();
    failing.startPage(job(3, 2, 16)); // the failure outlives its document
    failing.endPage();
    EXPECT_FALSE(failing.ok());
    EXPECT_THROW(failing.end(), fchost::Error);
}

} // namespace
