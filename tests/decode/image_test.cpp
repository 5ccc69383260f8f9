// The check's counts, the paint of the inks, PBM in and out, page names.
#include "fctest_planes.h"
#include "fctest_system.h"

#include <gtest/gtest.h>

using namespace fcdecode;

namespace {

// One page of width x 1 rows, the given plane count, and fire counts.
Page pageOf(int planes, std::vector<std::vector<uint8_t>> fires)
{
    Page page;
    page.width = static_cast<int>(fires[0].size());
    page.height = 1;
    page.planes.resize(static_cast<size_t>(planes));
    for (size_t p = 0; p < page.planes.size(); ++p) {
        page.planes[p].width = page.width;
        page.planes[p].height = 1;
        page.planes[p].fires = p < fires.size() ? fires[p] : std::vector<uint8_t>(fires[0].size());
    }
    return page;
}

TEST(Check, CountsMissingExtraAndTwice)
{
    Page page = pageOf(1, {{1, 0, 2, 1, 0}});
    page.offPage[0] = 3;
    Bitmap want{6, 1, {1, 1, 1, 0, 0, 1}}; // wider than the page: column 5 was never reached
    const PlaneCheck c = checkPlane(page, 0, want);
    EXPECT_EQ(c.expected, 4u);
    EXPECT_EQ(c.printed, 3u + 3u);
    EXPECT_EQ(c.missing, 2u);    // columns 1 and 5
    EXPECT_EQ(c.extra, 1u + 3u); // column 3 and the dots off the page
    EXPECT_EQ(c.twice, 1u);
    EXPECT_FALSE(c.exact());
    EXPECT_TRUE(checkPlane(pageOf(1, {{1, 0}}), 0, Bitmap{2, 1, {1, 0}}).exact());
}

// A swath sent twice at one paper position fires every dot twice.
TEST(Check, RepeatedSwathIsFiredTwice)
{
    fctest::JobSpec s{1, 2, 0, 64, 0, 0, 0};
    const auto sent = fctest::randomPlanes(s, 10, 3, 80, nullptr);
    auto stream = fctest::formatPlanes(s, {sent});
    Parsed p = parse(stream);
    ASSERT_TRUE(p.ok());
    for (size_t i = 0; i < p.commands.size(); ++i)
        if (p.commands[i].kind == Kind::Swath) {
            p.commands.insert(p.commands.begin() + static_cast<long>(i), p.commands[i]);
            break;
        }
    const Reconstruction r = reconstruct(p.commands, Geometry{1, 0, 0});
    ASSERT_TRUE(r.ok());
    const PlaneCheck c = checkPlane(r.pages[0], 0, sent[0]);
    EXPECT_GT(c.twice, 0u);
    EXPECT_EQ(c.missing, 0u);
    EXPECT_EQ(c.extra, 0u);
}

TEST(Render, InksAreSubtractive)
{
    // Columns: nothing, C, M, Y, K, C+M, C+M+Y.
    const Page four = pageOf(4, {{0, 1, 0, 0, 0, 1, 1},
                                 {0, 0, 1, 0, 0, 1, 1},
                                 {0, 0, 0, 1, 0, 0, 1},
                                 {0, 0, 0, 0, 1, 0, 0}});
    EXPECT_EQ(renderRgb(four),
              (std::vector<uint8_t>{255, 255, 255, 0, 255, 255, 255, 0, 255, 255, 255,
                                    0,   0,   0,   0, 0,   0,   255, 0, 0,   0}));
    // One plane is black; the second group of six paints light inks.
    EXPECT_EQ(renderRgb(pageOf(1, {{1}})), (std::vector<uint8_t>{0, 0, 0}));
    const Page six = pageOf(6, {{0}, {0}, {0}, {1}, {0}, {1}});
    EXPECT_EQ(renderRgb(six), (std::vector<uint8_t>{128, 255, 128}));
}

TEST(Pbm, RawAndPlainReadBack)
{
    const fctest::TempDir dir;
    const std::string raw = dir.file("raw.pbm");
    const Bitmap bm{11, 2, {1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, /**/ 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}};
    writePbm(raw, bm);
    Bitmap back = readPbm(raw);
    EXPECT_EQ(back.width, 11);
    EXPECT_EQ(back.bits, bm.bits);

    const std::string plain = dir.file("plain.pbm");
    fctest::writeText(plain, "P1\n# comment\n3 2\n1 0 1\n011\n");
    back = readPbm(plain);
    EXPECT_EQ(back.bits, (std::vector<uint8_t>{1, 0, 1, 0, 1, 1}));

    fctest::writeText(plain, "P4\n16 4\n\x01");
    try {
        readPbm(plain);
        ADD_FAILURE() << "read";
    } catch (const Error &e) {
        EXPECT_NE(std::string(e.what()).find("ends early"), std::string::npos);
    }
    fctest::writeText(plain, "P6\n1 1\n");
    EXPECT_THROW(readPbm(plain), Error);
}

// A stream is read to its end, or until a fault no later byte can mend, and
// never past the bound.
TEST(ReadStream, StopsAtAFaultAndAtTheBound)
{
    const fctest::TempDir dir;
    const std::string junk = dir.file("junk");
    fctest::writeText(junk, std::string(size_t{1} << 20, 'x'));
    EXPECT_LT(readStream(junk).size(), size_t{1} << 20);

    const std::string good = dir.file("good.prn");
    fctest::writeText(good, "\x1b*7e\x1b*7e\x1b*7e");
    EXPECT_EQ(readStream(good).size(), 12u);
    try {
        readStream(good, 8);
        ADD_FAILURE() << "read past the bound";
    } catch (const Error &e) {
        EXPECT_NE(std::string(e.what()).find(
                      "longer than 8 bytes, more than the longest stream one page"),
                  std::string::npos)
            << e.what();
    }
}

// Whether a stream ends inside a page, and which.
TEST(UnfinishedPage, PagesNotEjected)
{
    const auto cmd = [](Kind k) {
        Command c;
        c.kind = k;
        return c;
    };
    const Command start = cmd(Kind::PageStart), advance = cmd(Kind::PaperAdvance),
                  swath = cmd(Kind::Swath), eject = cmd(Kind::Eject), home = cmd(Kind::CarrierHome);
    const struct {
        std::vector<Command> commands;
        size_t page;
    } cases[] = {
        {{}, 0},
        {{start, advance, swath, eject}, 0},
        {{start, advance, swath, eject, home}, 0},
        {{start, advance, swath}, 1},
        {{start, swath, eject, start}, 2},
        {{advance, swath}, 1},                      // no page-start: one page opened
        {{start, eject, advance, swath, eject}, 0}, // a feed page: eject at its start too
        {{start, advance, swath, eject, start, swath}, 2},
    };
    for (const auto &c : cases)
        EXPECT_EQ(unfinishedPage(c.commands), c.page) << c.commands.size() << " commands";
}

// A device, FIFO or standard output takes one picture.
TEST(Names, SeveralPicturesNeedAFile)
{
    const fctest::TempDir dir;
    EXPECT_EQ(picturePaths(dir.file("p.png"), 2),
              (std::vector<std::string>{dir.file("p-1.png"), dir.file("p-2.png")}));
    EXPECT_EQ(picturePaths("/dev/null", 1), (std::vector<std::string>{"/dev/null"}));
    for (const char *inPlace : {"/dev/null", "-", "/dev/stdout"})
        EXPECT_THROW(picturePaths(inPlace, 2), Error) << inPlace;
}

TEST(Names, OnePageKeepsThePathSeveralAreNumbered)
{
    EXPECT_EQ(pagePath("out/page.png", 0, 1), "out/page.png");
    EXPECT_EQ(pagePath("out/page.png", 1, 3), "out/page-2.png");
    EXPECT_EQ(pagePath("out.d/page", 0, 2), "out.d/page-1");
}

} // namespace
