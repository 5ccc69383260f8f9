// The document renderer: pages at the job's size and resolution from
// mutool and from Ghostscript, placed alike; its failures; and the child
// process rules (limits, its group killed on a stall or a cancel, no
// descriptor inherited, killed with its parent).
#include "child.h"
#include "render.h"

#include "fctest_system.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

using fctest::TempDir;

namespace {

// A PDF of pages (width, length in points, content stream), with a correct
// cross-reference table.
struct PdfPage {
    // The MediaBox of each page starts at 0 0, so width and length are also its upper right
    // corner, and the coordinates in content count in points from the lower left.
    int width, length;
    std::string content;
};

// Object numbers follow from the order of the pushes: 1 is the catalog, 2 the page tree, and page
// i takes 3 + 2i with its content stream at 4 + 2i. Two pages give Kids "3 0 R 5 0 R ". The
// references are written before the objects they name, so an object pushed in between would make
// them point at the wrong ones.
std::string makePdf(const std::vector<PdfPage> &pages)
{
    std::vector<std::string> objects;
    std::string kids;
    for (size_t i = 0; i < pages.size(); ++i)
        kids += std::to_string(3 + 2 * i) + " 0 R ";
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " +
                      std::to_string(pages.size()) + " >>");
    for (size_t i = 0; i < pages.size(); ++i) {
        const PdfPage &p = pages[i];
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(p.width) +
                          " " + std::to_string(p.length) + "] /Contents " +
                          std::to_string(4 + 2 * i) + " 0 R >>");
        // Length counts the content alone: the newline after "stream" and the one before
        // "endstream" are not part of the stream's data.
        objects.push_back("<< /Length " + std::to_string(p.content.size()) + " >>\nstream\n" +
                          p.content + "\nendstream");
    }
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, so the offset is that of the first digit of its "N
        // 0 obj" line.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    // The count includes the free entry 0 that heads the table: three pages make 8 objects and the
    // header "0 9".
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t off : offsets) {
        char line[32];
        // A cross-reference entry must be exactly 20 bytes, since readers may index the table by
        // entry number. Ten digits, a space, five digits, a space, "n", a space and the newline
        // make 20, which leaves room in the buffer for the terminator.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// A red square of 144 pt whose lower left corner is at (x, y) points.
std::string redSquare(int x, int y)
{
    return "1 0 0 rg " + std::to_string(x) + " " + std::to_string(y) + " 144 144 re f";
}

// PATH holding only the named programs, for the length of a test.
class OnlyPrograms {
  public:
    // The lookups run before PATH is replaced, while the installed programs can still be found. A
    // program that is not installed gets no link, so the test sees it as absent.
    OnlyPrograms(const TempDir &dir, const std::vector<std::string> &names)
    {
        const char *old = getenv("PATH");
        saved_ = old ? old : "";
        const std::string bin = dir.file("bin");
        ::mkdir(bin.c_str(), 0755);
        for (const std::string &name : names) {
            const std::string program = fchost::findProgram(name);
            if (!program.empty()) {
                EXPECT_EQ(::symlink(program.c_str(), (bin + "/" + name).c_str()), 0);
            }
        }
        setenv("PATH", bin.c_str(), 1);
    }
    ~OnlyPrograms() { setenv("PATH", saved_.c_str(), 1); }

  private:
    std::string saved_;
};

// A copy of one rendered page, which stays valid after the renderer has moved on to the next.
struct Page {
    uint32_t width = 0, height = 0;
    int channels = 0;
    std::vector<uint8_t> pixels;
    // Rows lie end to end without padding, the top row first. With 1275 columns and 3 channels,
    // (300, 1350) is byte (1350 * 1275 + 300) * 3 = 5164650. x and y must be inside the page. The
    // cast widens y before the multiplication, so large pages do not overflow 32 bits.
    const uint8_t *at(uint32_t x, uint32_t y) const
    {
        return pixels.data() + (size_t(y) * width + x) * size_t(channels);
    }
};

// Every page a request renders; fails the test when rendering fails.  With
// views, two rows of three are taken with nextRow.
std::vector<Page> renderAll(const fchost::RenderRequest &request, fchost::RenderEngine engine,
                            bool views = false)
{
    fchost::DocumentRenderer renderer(request, {});
    std::vector<Page> pages;
    // Failures are recorded with ADD_FAILURE, not an ASSERT, because an ASSERT cannot return from
    // a function with a result. The caller gets the pages completed so far and must check their
    // number itself.
    if (!renderer.start()) {
        ADD_FAILURE() << renderer.failure();
        return pages;
    }
    EXPECT_EQ(renderer.engine(), engine);
    while (renderer.nextPage()) {
        Page page{renderer.width(), renderer.height(), renderer.channels(), {}};
        // Page::at steps by width * channels while the rows are placed by rowBytes, so the pixel
        // checks rely on the two being equal.
        page.pixels.resize(renderer.rowBytes() * renderer.height());
        for (uint32_t y = 0; y < page.height; ++y) {
            uint8_t *to = page.pixels.data() + y * renderer.rowBytes();
            bool ok;
            // Rows 0, 3, 6 and so on go through readRow and the two after each of them through
            // nextRow. Mixing both within a page shows that they advance the same row position.
            if (views && y % 3) {
                const uint8_t *view = renderer.nextRow();
                // The view is copied out before the renderer is called again, so nothing here
                // depends on how long it stays valid.
                if ((ok = view != nullptr))
                    std::copy(view, view + renderer.rowBytes(), to);
            } else {
                ok = renderer.readRow(to);
            }
            if (!ok) {
                ADD_FAILURE() << "row " << y << ": " << renderer.failure();
                return pages;
            }
        }
        pages.push_back(std::move(page));
    }
    // nextPage returns false both at the end of the document and on a failure; finish tells the
    // two apart.
    EXPECT_TRUE(renderer.finish()) << renderer.failure();
    return pages;
}

bool isRed(const uint8_t *p)
{
    // Margins instead of exactly 255, 0, 0 leave room for small differences in colour between the
    // two engines.
    return p[0] > 200 && p[1] < 60 && p[2] < 60;
}

bool isWhite(const uint8_t *p, int channels)
{
    for (int c = 0; c < channels; ++c)
        if (p[c] < 250)
            return false;
    return true;
}

// The programs serve twice: SetUp skips the case when one of them is missing, and afterwards PATH
// holds just these, which is what forces the choice of engine.
struct EngineCase {
    const char *name;
    fchost::RenderEngine engine;
    std::vector<std::string> programs;
};

class Engines : public testing::TestWithParam<EngineCase> {
  protected:
    void SetUp() override
    {
        // This check must come before PATH is narrowed below. GTEST_SKIP returns from SetUp, and
        // the test body is then not run.
        for (const std::string &p : GetParam().programs)
            if (fchost::findProgram(p).empty())
                GTEST_SKIP() << p << " is not installed";
        // Page 1 has its square near the lower left corner, page 2 near the upper right, at
        // 396..540 by 576..720 pt. Page 3 is landscape with the square in its exact middle: 324 +
        // 72 = 396 is half of 792, and 234 + 72 = 306 is half of 612. A mirrored, swapped or
        // shifted page therefore puts its ink where a test looks for white.
        fctest::writeText(dir_.file("doc.pdf"), makePdf({{612, 792, redSquare(72, 72)},
                                                         {612, 792, redSquare(396, 576)},
                                                         {792, 612, redSquare(324, 234)}}));
        path_ = std::make_unique<OnlyPrograms>(dir_, GetParam().programs);
    }
    fchost::RenderRequest letter(unsigned xdpi = 150, unsigned ydpi = 150)
    {
        fchost::RenderRequest r;
        r.file = dir_.file("doc.pdf");
        r.xdpi = xdpi;
        r.ydpi = ydpi;
        return r;
    }
    TempDir dir_;
    // Declared after dir_ and so destroyed before it: PATH is restored while the directory it
    // names still exists.
    std::unique_ptr<OnlyPrograms> path_;
};

// The sizes are those of a 612 x 792 pt page: 612 * 150 / 72 = 1275 columns and 792 * 150 / 72 =
// 1650 rows. The landscape page must come out at the same size.
TEST_P(Engines, PagesComeAtTheJobsSizeWithTheirInkInPlace)
{
    const std::vector<Page> pages = renderAll(letter(), GetParam().engine);
    ASSERT_EQ(pages.size(), 3u);
    for (const Page &p : pages) {
        EXPECT_EQ(p.width, 1275u);
        EXPECT_EQ(p.height, 1650u);
        EXPECT_EQ(p.channels, 3);
    }
    // Page 1: the square 72..216 pt from the left and bottom; page 2 at
    // the top right.  At 150 dpi a point is 150/72 pixels, rows from the top.
    EXPECT_TRUE(isRed(pages[0].at(300, 1650 - 300)));
    // 1000 pixels are 480 pt from the left, and row 300 is 648 pt from the bottom, which is inside
    // the square of page 2. Red here would mean the pages were mixed up.
    EXPECT_TRUE(isWhite(pages[0].at(1000, 300), 3));
    // The centre of the square: 975 pixels are 468 pt and 1350 rows are 648 pt.
    EXPECT_TRUE(isRed(pages[1].at(975, 1650 - 1350)));
    EXPECT_TRUE(isWhite(pages[1].at(300, 1650 - 300), 3));
    // Page 3 is landscape: it is fitted to the page's width, its middle (the
    // square) in the page's middle, and white above and below it.
    EXPECT_TRUE(isRed(pages[2].at(637, 825)));
    // Fitting 792 pt into 612 scales the page by 0.773, which leaves its height at about 985 of
    // the 1650 rows. The white bands are thus some 332 rows each, and rows 20 and 1630 lie well
    // inside them.
    EXPECT_TRUE(isWhite(pages[2].at(637, 20), 3));
    EXPECT_TRUE(isWhite(pages[2].at(637, 1630), 3));
}

TEST_P(Engines, RowsFewerThanColumnsPerInchAndGrayAndAPageRange)
{
    // Halving only the vertical resolution halves the rows, 792 * 75 / 72 = 825, and leaves the
    // 1275 columns. Vertical positions in the checks below are therefore half of those at 150 dpi.
    fchost::RenderRequest r = letter(150, 75);
    r.gray = true;
    r.firstPage = 2;
    r.lastPage = 2;
    const std::vector<Page> pages = renderAll(r, GetParam().engine);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].width, 1275u);
    EXPECT_EQ(pages[0].height, 825u);
    EXPECT_EQ(pages[0].channels, 1);
    // Red turns into a dark gray whose exact level depends on the engine's conversion, so the
    // check is only that it is clearly darker than paper.
    EXPECT_LT(pages[0].at(975, 825 - 675)[0], 160) << "the square of page 2";
    // This is where page 1 has its square, so white here shows that the page range was obeyed.
    EXPECT_TRUE(isWhite(pages[0].at(300, 825 - 150), 1));
}

// Rows taken in place (where the page fills the rendered width) and
// copied (the landscape page, centred; rows averaged at 150x75 dpi) are the
// rows readRow gives.
TEST_P(Engines, NextRowGivesWhatReadRowGives)
{
    for (const fchost::RenderRequest &r : {letter(), letter(150, 75)}) {
        const std::vector<Page> copied = renderAll(r, GetParam().engine);
        const std::vector<Page> viewed = renderAll(r, GetParam().engine, true);
        ASSERT_EQ(copied.size(), viewed.size());
        // The buffers are compared inside EXPECT_TRUE because EXPECT_EQ would try to print them on
        // a mismatch, and a colour page at 150 dpi has over six million bytes.
        for (size_t i = 0; i < copied.size(); ++i)
            EXPECT_TRUE(copied[i].pixels == viewed[i].pixels) << "page " << i + 1;
    }
}

TEST_P(Engines, ABrokenDocumentFailsWithTheRenderersReason)
{
    fctest::writeText(dir_.file("broken.pdf"), "%PDF-1.4\nnot really\n");
    fchost::RenderRequest r = letter();
    r.file = dir_.file("broken.pdf");
    fchost::DocumentRenderer renderer(r, {});
    // start is expected to succeed even for this file; the failure shows only when the first page
    // is asked for.
    ASSERT_TRUE(renderer.start()) << renderer.failure();
    EXPECT_FALSE(renderer.nextPage());
    EXPECT_FALSE(renderer.finish());
    EXPECT_FALSE(renderer.failure().empty());
    // A failure and a cancel are told apart, so a broken document must not look like a cancelled
    // job.
    EXPECT_FALSE(renderer.cancelled());
}

// Each engine runs with and without stdbuf on PATH, and must give the same pages either way. The
// names become part of the test names, so they have to be unique and free of punctuation.
INSTANTIATE_TEST_SUITE_P(
    Render, Engines,
    testing::Values(
        EngineCase{"MuPdf", fchost::RenderEngine::MuPdf, {"mutool"}},
        EngineCase{"GhostscriptWithoutMutool", fchost::RenderEngine::Ghostscript, {"gs"}},
        EngineCase{"MuPdfUnderStdbuf", fchost::RenderEngine::MuPdf, {"mutool", "stdbuf"}},
        EngineCase{"GhostscriptUnderStdbuf", fchost::RenderEngine::Ghostscript, {"gs", "stdbuf"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Renderer, SaysWhenNoRendererIsInstalled)
{
    TempDir dir;
    OnlyPrograms none(dir, {});
    fchost::RenderRequest r;
    // The file is never created, so the reason checked below has to be the missing renderer and
    // not the missing document.
    r.file = dir.file("doc.pdf");
    fchost::DocumentRenderer renderer(r, {});
    EXPECT_FALSE(renderer.start());
    EXPECT_NE(renderer.failure().find("installed"), std::string::npos) << renderer.failure();
    r.type = fchost::DocumentType::PostScript;
    EXPECT_FALSE(fchost::chooseEngine(r));
}

TEST(Renderer, MuPdfForSquareResolutionsGhostscriptForTheRest)
{
    if (fchost::findProgram("gs").empty() || fchost::findProgram("mutool").empty())
        GTEST_SKIP() << "gs or mutool is not installed";
    struct Case {
        fchost::DocumentType type;
        unsigned xdpi, ydpi;
        fchost::RenderEngine engine;
    };
    for (const Case &c :
         {Case{fchost::DocumentType::Pdf, 300, 300, fchost::RenderEngine::MuPdf},
          Case{fchost::DocumentType::Pdf, 600, 300, fchost::RenderEngine::Ghostscript},
          Case{fchost::DocumentType::Pdf, 300, 600, fchost::RenderEngine::Ghostscript},
          Case{fchost::DocumentType::PostScript, 300, 300, fchost::RenderEngine::Ghostscript}}) {
        fchost::RenderRequest r;
        r.type = c.type;
        r.xdpi = c.xdpi;
        r.ydpi = c.ydpi;
        const auto choice = fchost::chooseEngine(r);
        ASSERT_TRUE(choice);
        EXPECT_EQ(choice->engine, c.engine) << c.xdpi << "x" << c.ydpi;
        // The choice carries a reason only where a PDF goes to Ghostscript because its two
        // resolutions differ. MuPdf and PostScript need no explanation.
        EXPECT_EQ(choice->why.empty(), c.engine == fchost::RenderEngine::MuPdf ||
                                           c.type == fchost::DocumentType::PostScript);
    }
}

// ------------------------------------------------------------ child process

std::string readAll(fchost::ChildProcess &child)
{
    // Stops at the end of the output and on an error alike, so callers must ask finish or failure
    // which of the two it was.
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = child.read(buffer, sizeof buffer)) > 0)
        out.append(buffer, size_t(n));
    return out;
}

// The state letter of a process in /proc ('Z' for a zombie), 0 when it is
// gone; and its process group.
char processState(pid_t pid, pid_t *group = nullptr)
{
    const std::string stat = fctest::readText("/proc/" + std::to_string(pid) + "/stat");
    // The line reads "pid (name) state ppid pgrp ...", and the name may itself hold spaces and
    // parentheses, so the last ')' is the reliable mark. In "42 (a b) S 1 42" it is at 7, the
    // state at 9, and the numbers are scanned from 10. When the file cannot be read, group is left
    // as the caller set it.
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size())
        return 0;
    if (group) {
        int ppid = 0, pgrp = 0;
        std::sscanf(stat.c_str() + paren + 3, "%d %d", &ppid, &pgrp);
        *group = pgrp;
    }
    return stat[paren + 2];
}

// Whether a process of group pgid still runs, waiting a little for the
// kill to land.
bool groupRuns(pid_t pgid)
{
    // Scans up to 100 times with 20 ms between, so a group that never ends costs a little over two
    // seconds before true is returned; the first scan without a live member returns false.
    for (int i = 0; i < 100; ++i) {
        bool running = false;
        for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            pid_t group = 0;
            const char state = processState(pid_t(std::stol(name)), &group);
            // A killed process that nobody has reaped yet keeps its /proc entry as a zombie.
            // Counting it as running would report a kill that worked as failed.
            running = running || (group == pgid && state != 0 && state != 'Z');
        }
        if (!running)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Whether a limit on the address space set here is the one a process sees.
bool addressLimitHonoured()
{
    // The limit is tried in a forked process, because lowering it here would bind the rest of the
    // test program. The fork leaves with _exit, so it runs no exit handlers and flushes no buffers
    // copied from the test.
    const pid_t pid = fork();
    if (pid == 0) {
        const struct rlimit want = {rlim_t(512) << 20, rlim_t(512) << 20};
        struct rlimit got {};
        _exit(setrlimit(RLIMIT_AS, &want) == 0 && getrlimit(RLIMIT_AS, &got) == 0 &&
                      got.rlim_cur == want.rlim_cur
                  ? 0
                  : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

TEST(Child, RunsUnderItsLimitsWithNothingInherited)
{
    const int stray = ::open("/dev/null", O_RDONLY); // no O_CLOEXEC
    ASSERT_GE(stray, 0);
    fchost::ChildLimits limits;
    limits.memoryBytes = rlim_t(512) << 20;
    limits.cpuSeconds = 77;
    fchost::ChildProcess child(limits, {});
    ASSERT_TRUE(child.start("/bin/sh",
                            {"sh", "-c",
                             "ulimit -v; ulimit -t; ulimit -c; "
                             "[ -e /proc/self/fd/" +
                                 std::to_string(stray) + " ] && echo inherited; cat; echo end"}));
    // An emulator (qemu-user) may keep the address space limit to itself.
    const std::string memory = addressLimitHonoured() ? "524288" : "unlimited";
    // The shell reports 512 MiB as 524288 units of 1024 bytes. The 0 is the core size limit, which
    // the test never asked for. There is no "inherited" line, and cat ends without output because
    // its standard input is already at its end.
    EXPECT_EQ(readAll(child), memory + "\n77\n0\nend\n");
    EXPECT_TRUE(child.finish());
    ::close(stray);
}

TEST(Child, MessagesAreCapturedAndTheFirstErrorIsTheReason)
{
    std::vector<std::string> lines;
    fchost::ChildHooks hooks;
    // lines is declared before child and so outlives it, which the captured reference needs.
    hooks.message = [&lines](const std::string &line) { lines.push_back(line); };
    fchost::ChildProcess child({}, hooks);
    ASSERT_TRUE(child.start("/bin/sh", {"sh", "-c",
                                        "echo warning: one >&2; echo error: two >&2; "
                                        "echo error: three >&2; printf last >&2; exit 3"}));
    EXPECT_EQ(readAll(child), "");
    EXPECT_FALSE(child.finish());
    // "last" has no newline, yet it must arrive as a line of its own once the output ends.
    EXPECT_EQ(lines,
              (std::vector<std::string>{"warning: one", "error: two", "error: three", "last"}));
    // The warning that came first is passed over, and the later error does not replace the first
    // one.
    EXPECT_EQ(child.reason(), "error: two");
}

TEST(Child, AStallKillsTheWholeGroup)
{
    fchost::ChildLimits limits;
    limits.stall = std::chrono::milliseconds(300);
    fchost::ChildProcess child(limits, {});
    ASSERT_TRUE(child.start("/bin/sh", {"sh", "-c", "sleep 30 & sleep 30"}));
    // Kept before the kill. The child leads its own process group, so its pid is also the group's
    // id, the value groupRuns looks for.
    const pid_t group = child.pid();
    const auto began = std::chrono::steady_clock::now();
    char byte;
    EXPECT_EQ(child.read(&byte, 1), -1);
    // Far below the 30 seconds of the sleeps, so read can have returned only because of the stall
    // limit.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
    EXPECT_NE(child.failure().find("nothing for"), std::string::npos) << child.failure();
    EXPECT_FALSE(groupRuns(group)) << "the background sleep outlived the stall";
}

TEST(Child, ACancelKillsItAtOnce)
{
    bool cancel = false;
    fchost::ChildHooks hooks;
    hooks.cancelled = [&cancel] { return cancel; };
    fchost::ChildProcess child({}, hooks);
    ASSERT_TRUE(child.start("/bin/sh", {"sh", "-c", "echo ready; sleep 30 & sleep 30"}));
    const pid_t group = child.pid();
    char buffer[16];
    // Waiting for the first output makes sure the shell is running before the cancel; otherwise
    // the test could pass without a process to kill.
    ASSERT_GT(child.read(buffer, sizeof buffer), 0);
    cancel = true;
    EXPECT_EQ(child.read(buffer, sizeof buffer), -1);
    EXPECT_TRUE(child.cancelled());
    EXPECT_FALSE(groupRuns(group));
}

TEST(Child, DiesWithItsParent)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // A process in between owns the child, so that it can be killed without ending the test. It
    // passes the child's pid back through the pipe and then pauses until the kill.
    const pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        fchost::ChildProcess child({}, {});
        // A failed start sends -1, which the check after the read turns into a test failure.
        pid_t pid = child.start("/bin/sleep", {"sleep", "30"}) ? child.pid() : -1;
        (void)!::write(fds[1], &pid, sizeof pid);
        ::pause();
        ::_exit(0);
    }
    pid_t child = -1;
    ASSERT_EQ(::read(fds[0], &child, sizeof child), ssize_t(sizeof child));
    ::close(fds[0]);
    ::close(fds[1]);
    ASSERT_GT(child, 0);
    ::kill(parent, SIGKILL);
    ::waitpid(parent, nullptr, 0);
    EXPECT_FALSE(groupRuns(child)) << "the child still runs after its parent was killed";
}

} // namespace
