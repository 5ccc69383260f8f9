// The whole chain without a scheduler: a PDF made here with Ghostscript goes
// through cupsfilter (pdftopdf, then pdftofc) with the built
// PPD, in every colour model, quality and resolution, and the stream that
// comes out is decoded and looked at where the PDF has ink and where not.
#include "cupstest.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

using namespace cupstest;
namespace fs = std::filesystem;

namespace {

// Boxes in PDF points (from the bottom left of a Letter page).
struct Box {
    double x0, y0, x1, y1;
};
constexpr Box kBlack{72, 600, 216, 700};
constexpr Box kRed{300, 600, 444, 700};
constexpr Box kBlank{72, 150, 500, 450};

constexpr const char *kPostScript = R"(%!PS
<< /PageSize [612 792] >> setpagedevice
0 setgray 72 600 144 100 rectfill
1 0 0 setrgbcolor 300 600 144 100 rectfill
showpage
)";

// A filter directory as CUPS wants it: the system filters, and ours copied
// in with mode 0755 whatever the build tree's modes are.
using ChainCase = std::tuple<std::string, std::string, std::string>; // model, quality, resolution

class Chain : public testing::TestWithParam<ChainCase> {
  protected:
    static void SetUpTestSuite()
    {
        dir_ = new TempDir;
        const std::string bin =
            serverBin(*dir_, {FC_TEST_RASTERTOFC, FC_TEST_PDFTOFC, FC_TEST_COMMANDTOFC});
        writeText(dir_->file("cups-files.conf"), "ServerBin " + bin + "\n");
        writeText(dir_->file("page.ps"), kPostScript);
        const Result gs =
            run({"/usr/bin/gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite",
                 "-sOutputFile=" + dir_->file("page.pdf"), dir_->file("page.ps")});
        ASSERT_EQ(gs.status, 0) << gs.err;
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    static TempDir *dir_;
};
TempDir *Chain::dir_ = nullptr;

int planesOf(const std::string &model)
{
    return model == "Gray" ? 1 : model == "CMY" ? 3 : model == "CMYK" ? 4 : 6;
}

// Share of the dots laid in a box, from the page's plane.
double coverage(const fcdecode::Page &page, int plane, Box b, int xres)
{
    // Raster row 0 is the top of the imageable area (780 pt), column 0 its
    // left edge (18 pt); shrink the box a little to stay off its edges.
    const int x0 = int((b.x0 + 4 - 18) * xres / 72), x1 = int((b.x1 - 4 - 18) * xres / 72);
    const int y0 = int((780 - b.y1 + 4) * 300 / 72), y1 = int((780 - b.y0 - 4) * 300 / 72);
    return double(dotsIn(page, plane, x0, y0, x1, y1)) / (double(x1 - x0) * (y1 - y0));
}

TEST_P(Chain, PdfPrintsWhereItHasInk)
{
    const auto [model, quality, resolution] = GetParam();
    const Result r =
        run({"/usr/sbin/cupsfilter", "-c", dir_->file("cups-files.conf"), "-p", FC_TEST_PPD, "-m",
             "printer/fc", "-e", "-o", std::string("ColorModel=") + model, "-o",
             std::string("cupsPrintQuality=") + quality, "-o",
             std::string("Resolution=") + resolution, dir_->file("page.pdf")});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_NE(r.err.find("PAGE: 1 1"), std::string::npos) << r.err;
    // The driver's PDF filter: MuPDF where it renders the job's grid.
    EXPECT_NE(
        r.err.find(resolution == "300dpi" ? "Rendering with MuPDF" : "Rendering with Ghostscript"),
        std::string::npos)
        << r.err;
    ASSERT_TRUE(endsWithEject(r.out));

    const int planes = planesOf(model);
    const int xres = resolution == "300dpi" ? 300 : 600;
    const fcdecode::Reconstruction rec = decode(r.out, planes, 50, xres == 300 ? 10 : 20);
    ASSERT_EQ(rec.pages.size(), 1u);
    const fcdecode::Page &page = rec.pages[0];
    EXPECT_EQ(page.dataDepth, xres / 300);

    double black = 0;
    for (int p = 0; p < planes; ++p) {
        black = std::max(black, coverage(page, p, kBlack, xres));
        EXPECT_EQ(coverage(page, p, kBlank, xres), 0.0) << "plane " << p;
        // Every dot is laid by exactly one pass.
        for (uint8_t fires : page.planes[size_t(p)].fires)
            ASSERT_LE(fires, 1) << "plane " << p;
    }
    // Without a black ink, black is all three colours held to the ink limit.
    EXPECT_GT(black, planes == 3 || planes == 6 ? 0.75 : 0.95);
    if (planes == 1) {
        const double red = coverage(page, 0, kRed, xres);
        EXPECT_GT(red, 0.2);
        EXPECT_LT(red, 0.95);
    } else {
        EXPECT_LT(coverage(page, 0, kRed, xres), 0.05) << "no cyan in red";
        EXPECT_GT(coverage(page, 1, kRed, xres), 0.95) << "magenta";
        EXPECT_GT(coverage(page, 2, kRed, xres), 0.95) << "yellow";
    }
}

INSTANTIATE_TEST_SUITE_P(Models, Chain,
                         testing::Combine(testing::Values("Gray", "CMY", "CMYK", "Photo"),
                                          testing::Values("Draft", "Normal", "High"),
                                          testing::Values("300dpi", "600x300dpi")),
                         [](const auto &info) {
                             std::string res = std::get<2>(info.param);
                             return std::string(std::get<0>(info.param)) + "_" +
                                    std::get<1>(info.param) + "_" +
                                    (res == "300dpi" ? "300" : "600x300");
                         });

} // namespace
