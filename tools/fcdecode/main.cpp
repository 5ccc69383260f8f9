// fcdecode - read a printer command stream back: list it, check it against
// the planes the host sent, and show what the printer would print.
//
// Exit status: 0 success; 1 malformed stream, bad options or a file that
// cannot be read or written; 2 --check found a dot missing, extra or fired
// twice; 3 the stream ends inside a page (cut short): everything asked for
// was done with the pages as far as they go.
#include "fcdecode.h"

#include "fc.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <new>
#include <stdexcept>

namespace fs = std::filesystem;
using namespace fcdecode;

namespace {

// Reads a command stream, works out the job behind it and lists, draws or checks the pages. run
// parses the bytes, infers the job's facts, lets matchExpected settle plane count, offsets and
// open colour groups when host planes are given, then reconstructs the pages that the outputs
// share. Options carries the command line; its Given flags tell a value the user typed from a
// default that may still be replaced. Text for standard output passes through say, and run's later
// returns go through finishOutput, so a write error there turns into exit status 1.
struct Options {
    std::string input;
    bool list = false;
    bool json = false;
    std::string png;
    std::string planesOut;
    std::vector<std::string> check;
    Geometry geometry;
    bool planesGiven = false;
    bool topGiven = false;
    bool leftGiven = false;
};

constexpr int kEndsInsidePage = 3;

// Returns the exit status 1, so callers can write "return fail(...)".
int fail(const std::string &message)
{
    std::cerr << "fcdecode: " << message << '\n';
    return 1;
}

// Everything for standard output goes through here; a failed write is found
// at the end.
int outputErrno = 0;
// The first errno is kept, since later failures may only be consequences of it.
void say(const std::string &text)
{
    if (std::fputs(text.c_str(), stdout) == EOF && outputErrno == 0)
        outputErrno = errno;
}

// Notes on how the stream was read: with the check's lines, or on standard
// error when standard output carries JSON.
bool notesToStderr = false;
void note(const std::string &text)
{
    if (notesToStderr)
        std::cerr << "fcdecode: " << text;
    else
        say(text);
}

// Takes the status the run would end with and replaces it by 1 when standard output could not be
// written. ferror catches a failure in an earlier say even if this flush succeeds; EIO stands in
// when no errno was recorded.
int finishOutput(int rc)
{
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    if (!flushed && outputErrno == 0)
        outputErrno = errno;
    if (!flushed || std::ferror(stdout))
        return fail(std::string("standard output: write error: ") +
                    std::strerror(outputErrno ? outputErrno : EIO));
    return rc;
}

// Both indexes count from 0, but the page is named from 1: page 0, plane 2 gives
// page-001-plane-2.pbm. The three digits keep name order equal to page order up to page 999, which
// checkFiles relies on when it sorts a directory.
std::string planeFileName(size_t page, size_t plane)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "page-%03zu-plane-%zu.pbm", page + 1, plane);
    return buf;
}

// A page rebuilt as its inked area alone: say where its pictures lie.
void noteCropped(const Reconstruction &r, const char *what)
{
    for (size_t n = 0; n < r.pages.size(); ++n)
        if (r.pages[n].top || r.pages[n].left)
            std::cerr << "fcdecode: note: page " << n + 1 << " lies far on the paper: its " << what
                      << " hold" << (std::strcmp(what, "picture") == 0 ? "s" : "")
                      << " the inked area alone, " << r.pages[n].width << " x " << r.pages[n].height
                      << " dots from raster row " << r.pages[n].top << ", column "
                      << r.pages[n].left << "\n";
}

// Every plane of every page, put in place together once all are written.
void writePlanes(const Reconstruction &r, const std::string &dir)
{
    std::error_code ec;
    const bool made = fs::create_directories(dir, ec);
    if (ec)
        throw Error(dir + ": " + ec.message());
    try {
        std::vector<std::unique_ptr<fchost::OutputFile>> files;
        for (size_t n = 0; n < r.pages.size(); ++n)
            for (size_t p = 0; p < r.pages[n].planes.size(); ++p) {
                const Bitmap bm = planeBitmap(r.pages[n].planes[p]);
                fchost::PbmFile pbm((fs::path(dir) / planeFileName(n, p)).string(),
                                    static_cast<uint32_t>(bm.width),
                                    static_cast<uint32_t>(bm.height));
                for (int y = 0; y < bm.height; ++y)
                    pbm.writePixels(bm.bits.data() + static_cast<size_t>(y) * bm.width);
                files.push_back(pbm.release());
                files.back()->finish(false); // a descriptor for each would run out
            }
        fchost::commitAll(files);
    } catch (const Error &) {
        if (made)
            fs::remove(dir, ec); // only when left empty
        throw;
    }
    noteCropped(r, "plane files");
}

// Every page's picture, put in place together once all are written.
void writePictures(const Reconstruction &r, const std::string &path)
{
    const std::vector<std::string> paths = picturePaths(path, r.pages.size());
    std::vector<std::unique_ptr<fchost::OutputFile>> files;
    for (size_t n = 0; n < r.pages.size(); ++n) {
        files.push_back(fchost::OutputFile::open(paths[n]));
        writePagePng(*files.back(), r.pages[n]);
        files.back()->finish(false); // a descriptor for each would run out
    }
    fchost::commitAll(files);
    noteCropped(r, "picture");
}

// The planes to check against: PBM files in page-major order, or one
// directory whose *.pbm files sorted by name give that order.
std::optional<std::vector<std::string>> checkFiles(const std::vector<std::string> &args)
{
    // Only a single argument can be a directory; otherwise the arguments are taken as files in the
    // order given.
    if (args.size() != 1 || !fs::is_directory(args[0]))
        return args;
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(args[0], ec))
        if (e.path().extension() == ".pbm")
            files.push_back(e.path().string());
    // An unreadable directory makes the loop run zero times, so the error has to be tested
    // afterwards. The message is printed here, and an empty optional tells the caller to stop
    // without another one.
    if (ec) {
        fail(args[0] + ": " + ec.message());
        return std::nullopt;
    }
    // Directory iteration has no defined order, while loadExpected finds a plane by its position.
    std::sort(files.begin(), files.end());
    return files;
}

// The host's planes, page by page.
struct Expected {
    // Page by page, with the planes of one page next to each other.
    std::vector<std::string> files;
    std::vector<std::vector<Bitmap>> pages;
};

// Plane count the check files give for the stream's pages, when it is one
// the stream fits.
int planesOfFiles(size_t files, size_t pages, const JobFacts &facts)
{
    // 0 means the files do not decide and the caller keeps the count it has. With 2 pages, 8 files
    // give 4 planes if the stream fits 4, while 7 files give 0.
    if (pages == 0 || files % pages != 0)
        return 0;
    const int n = static_cast<int>(files / pages);
    return facts.fits(n) ? n : 0;
}

int loadExpected(Expected &e, size_t pages, size_t planes)
{
    if (e.files.size() != planes * pages)
        return fail("--check: " + std::to_string(e.files.size()) + " plane files for " +
                    std::to_string(pages) + " page(s) of " + std::to_string(planes) + " planes");
    e.pages.assign(pages, {});
    for (size_t n = 0; n < pages; ++n)
        for (size_t p = 0; p < planes; ++p)
            e.pages[n].push_back(readPbm(e.files[n * planes + p]));
    return 0;
}

// Prints a line for each plane even after a mismatch, so one run shows the full extent. e must
// have been loaded for as many pages as r holds, because pages are paired by index.
int checkPages(const Reconstruction &r, const Expected &e)
{
    bool exact = true;
    for (size_t n = 0; n < r.pages.size(); ++n)
        for (size_t p = 0; p < e.pages[n].size(); ++p) {
            const PlaneCheck c = checkPlane(r.pages[n], static_cast<int>(p), e.pages[n][p]);
            // Seven numbers of at most 20 digits and the fixed text need under 220 characters.
            char line[256];
            std::snprintf(line, sizeof line,
                          "page %zu plane %zu: expected %llu, printed %llu, missing %llu, "
                          "extra %llu, fired twice %llu%s\n",
                          n + 1, p, static_cast<unsigned long long>(c.expected),
                          static_cast<unsigned long long>(c.printed),
                          static_cast<unsigned long long>(c.missing),
                          static_cast<unsigned long long>(c.extra),
                          static_cast<unsigned long long>(c.twice), c.exact() ? "" : "  MISMATCH");
            say(line);
            exact = exact && c.exact();
        }
    return exact ? 0 : 2;
}

size_t openSwaths(const Reconstruction &r)
{
    return static_cast<size_t>(std::count_if(r.swaths.begin(), r.swaths.end(),
                                             [](const SwathPlacement &s) { return s.groupOpen; }));
}

// Fill in what the options leave open from the host's planes: the plane
// count from the number of files, the offsets by aligning the dots, and the
// group of colour swaths the stream leaves open.
int matchExpected(const Options &o, const Parsed &parsed, const JobFacts &facts, Geometry &g,
                  Expected &e)
{
    const auto files = checkFiles(o.check);
    if (!files)
        return 1;
    e.files = *files;
    // This first reconstruction serves only to count pages: the file count divided by it may
    // correct the plane count, and the files can be split into pages only after that.
    const size_t pages = reconstruct(parsed.commands, g).pages.size();
    if (!o.planesGiven)
        if (const int n = planesOfFiles(e.files.size(), pages, facts))
            g.planes = n;
    if (int rc = loadExpected(e, pages, static_cast<size_t>(g.planes)))
        return rc;
    if (!o.topGiven || !o.leftGiven) {
        // An offset the user gave is kept and an unknown one starts at 0, so what the alignment
        // finds is the offset itself. With --top 40 alone, the trial runs at top 40, left 0.
        Geometry paper = g;
        paper.top = o.topGiven ? g.top : 0;
        paper.left = o.leftGiven ? g.left : 0;
        const Reconstruction placed = reconstruct(parsed.commands, paper);
        // A failed reconstruction is not aligned; run reconstructs again with the same settings
        // and reports the error.
        if (const auto offsets = placed.ok() ? alignOffsets(placed, e.pages) : std::nullopt) {
            g.top = o.topGiven ? g.top : offsets->top;
            g.left = o.leftGiven ? g.left : offsets->left;
            note("note: top " + std::to_string(g.top) + ", left " + std::to_string(g.left) +
                 (o.topGiven || o.leftGiven ? " (one of them" : " (both") +
                 " found by aligning the dots with the host's planes; give --top and --left to "
                 "check the placement too)\n");
        } else {
            note("note: the dots do not line up with the host's planes; top " +
                 std::to_string(g.top) + ", left " + std::to_string(g.left) + " taken\n");
        }
    }
    // Comes last, since comparing a swath with the host's planes needs the final plane count and
    // offsets in g. Of 5 open swaths with 2 read as the second group, the note reports the other 3
    // as the first.
    const GroupChoice choice = chooseOpenGroups(parsed.commands, g, e.pages);
    if (choice.open)
        note("note: " + std::to_string(choice.open) +
             " colour swath(s) alone at their paper position, whose group the stream does not "
             "say: " +
             std::to_string(choice.second) + " read as the second group, " +
             std::to_string(choice.open - choice.second) +
             " as the first, to match the host's planes\n");
    return 0;
}

// The facts as the stream was read: with the plane count given or taken
// from the check's files when that differs from the one read.
JobFacts asRead(const JobFacts &facts, int planes, bool given)
{
    if (planes == facts.planes)
        return facts;
    // Works on a copy, so the facts inferred from the stream stay available for the error message
    // in run.
    JobFacts shown = facts;
    shown.planes = planes;
    shown.alsoPlanes.clear();
    shown.planesReason = std::string(given ? "given by --planes" : "from the plane files") +
                         "; the stream alone reads as " + std::to_string(facts.planes) + ": " +
                         facts.planesReason;
    return shown;
}

int run(Options &o)
{
    const auto bytes = readStream(o.input);
    const std::string name = o.input == "-" ? "standard input" : o.input;
    if (bytes.empty())
        return fail(name + ": empty file, no commands");
    const Parsed parsed = parse(bytes);
    const JobFacts facts = inferJob(parsed.commands);
    Geometry &g = o.geometry;
    notesToStderr = o.json;
    if (!o.planesGiven)
        g.planes = facts.planes;
    Expected expected;
    if (!o.check.empty() && parsed.ok())
        if (int rc = matchExpected(o, parsed, facts, g, expected))
            return finishOutput(rc);
    const bool wantList =
        o.list || o.json || (o.png.empty() && o.planesOut.empty() && o.check.empty());
    // A listing alone places the swaths and lays no dots.
    g.rebuild = !o.png.empty() || !o.planesOut.empty() || !o.check.empty();
    const Reconstruction placed = reconstruct(parsed.commands, g);
    if (wantList) {
        const JobFacts shown = asRead(facts, g.planes, o.planesGiven);
        say(o.json ? listJson(parsed.commands, placed, &shown)
                   : listText(parsed.commands, placed, &shown));
    } else if (o.check.empty() && openSwaths(placed))
        std::cerr << "fcdecode: note: " << openSwaths(placed)
                  << " colour swath(s) alone at their paper position: the stream does not say "
                     "their colour group; read as the first group (--check with the host's "
                     "planes decides)\n";
    if (!parsed.ok())
        return finishOutput(fail(name + ": offset " + std::to_string(parsed.error->offset()) +
                                 ": " + parsed.error->what()));
    if (!placed.ok())
        return finishOutput(fail(name + ": offset " + std::to_string(placed.error->offset()) +
                                 ": " + placed.error->what() +
                                 (o.planesGiven ? "" : " (read as " + facts.summary() + ")")));
    if (!o.png.empty())
        writePictures(placed, o.png);
    if (!o.planesOut.empty())
        writePlanes(placed, o.planesOut);
    const int rc = finishOutput(o.check.empty() ? 0 : checkPages(placed, expected));
    if (const size_t page = unfinishedPage(parsed.commands)) {
        fail(name + ": stream ends inside a page (page " + std::to_string(page) +
             " is not ejected): cut short?");
        return rc == 0 ? kEndsInsidePage : rc;
    }
    return rc;
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    CLI::App app{"Read a printer command stream back: list it, check it, show the page."};
    app.add_option("file", o.input, "Command stream (.prn); - for standard input")->required();
    app.add_flag("--list", o.list, "One line per command with its byte offset");
    app.add_flag("--json", o.json, "The listing as JSON");
    app.add_option("--png", o.png, "Write the printed page as PNG (PAGE-1.png, ... for several)");
    app.add_option("--planes-out", o.planesOut, "Write each reconstructed plane as PBM into DIR");
    app.add_option("--check", o.check,
                   "Compare with the host's planes: PBM files page by page, or a directory")
        ->expected(1, -1);
    auto *planes = app.add_option("--planes", o.geometry.planes,
                                  "Planes of the job (default: read from the stream)")
                       ->check(CLI::IsMember({1, 3, 4, 6}));
    auto *top = app.add_option("--top", o.geometry.top,
                               "topOffset of the job, rows (default: 0, or found with --check)")
                    ->check(CLI::Range(0, 65535));
    auto *left =
        app.add_option("--left", o.geometry.left,
                       "leftOffset of the job, printer columns (default: 0, or found with --check)")
            ->check(CLI::Range(0, 65535));
    app.set_version_flag("--version", std::string("fcdecode ") + FC_VERSION_STRING);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        return app.exit(e) == 0 ? 0 : 1;
    }
    o.planesGiven = planes->count() > 0;
    o.topGiven = top->count() > 0;
    o.leftGiven = left->count() > 0;
    // A reader that goes away (head, a closed FIFO) is a write error to
    // report, not a signal to die of.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        return run(o);
    } catch (const Error &e) {
        return finishOutput(fail(e.what()));
    } catch (const std::bad_alloc &) {
        return fail("out of memory");
    } catch (const std::length_error &) { // more than this machine's address space
        return fail("out of memory");
    }
}
