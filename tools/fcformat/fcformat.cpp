// fcformat - turn images into the printer's command stream.
//
// Every input is one page of one document.  Pages are separated, halftoned
// and fed to the formatter row by row.  The stream goes straight to standard
// output, a device or a FIFO; a file is written beside its name and renamed
// into place only when the whole job succeeded (see fcoutput.h).  Exit
// status: 0 done, 1 input or output error, 2 usage error.
#include "fchost.h"

#include "fcdecode.h"
#include "fcoutput.h"

#include <CLI/CLI.hpp>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>

namespace fs = std::filesystem;
using fchost::Error;

namespace {

constexpr int kInputOutputError = 1;
constexpr int kUsageError = 2;

// A usage problem found after parsing (exit 2).
struct UsageError : Error {
    using Error::Error;
};

// Filled by the command line in main, then completed by openSource, which derives the width and
// plane count that depend on the source. From there on the job settings are read by the page
// sources, the formatter and the report, so nothing should use job.width before openSource has
// run.
struct Options {
    std::vector<std::string> inputs;
    // The text "-" stands for standard output; in that case the ink report goes to standard error
    // so that it does not mix with the stream.
    std::string output;
    bool testPage = false;
    bool calibrationChart = false;
    std::string planesFrom;
    std::string savePlanes;
    std::string preview;
    bool json = false;
    // This initialiser is the real default, since the option in main sets no default of its own.
    // The text is turned into the enum in job after parsing, and media is handled the same way.
    std::string halftone = "diffusion";
    std::string media = "auto";
    // True when the option was typed on the command line. The value alone cannot tell, because a
    // default of 4 planes looks the same as --planes 4, and openSource treats the two differently.
    bool planesGiven = false;
    bool widthGiven = false;
    fchost::JobSettings job;
};

// -------------------------------------------------------------- progress

class Progress;
// Not owned: it points at the Progress object local to runJob. It is reset both there and in the
// destructor, so warn cannot reach a bar that has gone out of scope.
Progress *progressBar = nullptr; // the job's bar, cleared before other messages

// A progress bar on standard error for a terminal: the page, then the rows
// formatted, redrawn at most every tenth of a second.  Nothing when standard
// error is not a terminal.  Any other line on standard error clears it first.
class Progress {
  public:
    // A count of zero is raised to 1 because pages_ is the divisor of every fraction drawn by page
    // and rows.
    explicit Progress(size_t pages) : pages_(pages ? pages : 1), on_(isatty(STDERR_FILENO) == 1) {}
    // Also runs when an exception leaves runJob. The bar is wiped during unwinding, before the
    // handler in main prints its message, so that message starts on an empty line.
    ~Progress()
    {
        clear();
        if (progressBar == this)
            progressBar = nullptr;
    }
    // Copying is barred because progressBar holds the address of one particular object, and two
    // bars would each believe they own the terminal line.
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    bool on() const { return on_; }

    // Page index (from 0) starts; phase says what is done to it first.
    void page(size_t index, const char *phase)
    {
        page_ = index;
        // Drawn without asking due, so a new page shows at once even when the last redraw was a
        // moment ago.
        draw(double(index) / double(pages_), pageLabel() + phase);
    }

    // Rows of the current page handed to the formatter so far.
    void rows(uint32_t done, uint32_t total)
    {
        if (!due(done == total))
            return;
        // The finished pages plus the finished part of this one. On the second of four pages
        // (page_ is 1) with 50 of 100 rows done, the fraction is (1 + 0.5) / 4 = 0.375. A page
        // without rows counts as complete instead of dividing by zero.
        const double share = total ? double(done) / total : 1.0;
        draw((double(page_) + share) / double(pages_),
             pageLabel() + "row " + std::to_string(done) + "/" + std::to_string(total));
    }

    // The preview of page index of count is being painted.
    void preview(size_t index, size_t count)
    {
        draw(double(index) / double(count ? count : 1), "painting the preview, page " +
                                                            std::to_string(index + 1) + "/" +
                                                            std::to_string(count));
    }

    void clear()
    {
        if (on_ && shown_) {
            // Goes back to the first column and erases to the end of the line. The flush puts this
            // out before the caller writes its own text through std::cerr.
            std::fputs("\r\033[K", stderr);
            std::fflush(stderr);
            shown_ = false;
        }
    }

  private:
    std::string pageLabel() const
    {
        return "page " + std::to_string(page_ + 1) + "/" + std::to_string(pages_) + ", ";
    }

    // Limits the redraws by time, but lets the last row through so the bar does not stop short of
    // the page's end. The terminal test comes first, so a silent run does not even read the clock.
    bool due(bool last)
    {
        return on_ &&
               (last || std::chrono::steady_clock::now() - last_ >= std::chrono::milliseconds(100));
    }

    void draw(double fraction, const std::string &label)
    {
        if (!on_)
            return;
        // Taken on each real draw, including those from page and preview, so the tenth of a second
        // counts from whatever was drawn last.
        last_ = std::chrono::steady_clock::now();
        constexpr int kWidth = 30;
        fraction = std::clamp(fraction, 0.0, 1.0);
        // Rounded to the nearest cell: a fraction of 0.375 gives 11.25 + 0.5, cut to 11 marks and
        // 19 blanks, and is shown as 38%. The clamp above keeps filled within 0 to 30; outside it
        // the count of blanks or marks would be negative and turn into a huge size_t.
        const int filled = int(fraction * kWidth + 0.5);
        const std::string bar =
            std::string(size_t(filled), '#') + std::string(size_t(kWidth - filled), ' ');
        // No newline is printed, so the next draw starts over on the same line. The erase sequence
        // at the end removes what a longer earlier label left behind.
        std::fprintf(stderr, "\rfcformat: [%s] %3d%%  %s\033[K", bar.c_str(),
                     int(fraction * 100 + 0.5), label.c_str());
        std::fflush(stderr);
        shown_ = true;
    }

    size_t pages_;
    bool on_;
    bool shown_ = false;
    size_t page_ = 0;
    std::chrono::steady_clock::time_point last_{};
};

// Wipes the bar first, as the message would otherwise be appended to it. The bar comes back with
// its next draw.
void warn(const std::string &message)
{
    if (progressBar)
        progressBar->clear();
    std::cerr << "fcformat: " << message << "\n";
}

// ----------------------------------------------------------------- pages

// Where the pages come from: image files, the test chart or plane files.
class PageSource {
  public:
    virtual ~PageSource() = default;
    // Pages are numbered from 0 throughout this interface, while file names and messages number
    // them from 1. load expects settings that openSource has completed and runJob has validated.
    virtual size_t pages() const = 0;
    virtual std::string name(size_t page) const = 0;
    virtual fchost::PlaneSet load(size_t page, const fchost::JobSettings &job) = 0;
};

class ImagePages : public PageSource {
  public:
    explicit ImagePages(std::vector<std::string> files) : files_(std::move(files)) {}
    size_t pages() const override { return files_.size(); }
    std::string name(size_t page) const override { return files_[page]; }

    // The widest input sets the job's width.
    uint32_t widest() const
    {
        uint32_t w = 0;
        for (const auto &f : files_)
            w = std::max(w, fchost::probeImage(f).width);
        return w;
    }

    fchost::PlaneSet load(size_t page, const fchost::JobSettings &job) override
    {
        const fchost::Image img = fchost::readImage(files_[page]);
        // Only a warning: a page that is too wide is cropped and the job goes on. It can happen
        // only with an explicit --width, since the width is otherwise that of the widest input.
        if (img.width > job.width)
            warn(files_[page] + ": " + std::to_string(img.width) + " pixels wide, cut to " +
                 std::to_string(job.width));
        return fchost::halftoneImage(img, job);
    }

  private:
    std::vector<std::string> files_;
};

class TestPage : public PageSource {
  public:
    size_t pages() const override { return 1; }
    std::string name(size_t) const override { return "test page"; }
    fchost::PlaneSet load(size_t, const fchost::JobSettings &job) override
    {
        return fchost::renderTestChart(job);
    }
};

class CalibrationChart : public PageSource {
  public:
    size_t pages() const override { return 1; }
    std::string name(size_t) const override { return "calibration chart"; }
    fchost::PlaneSet load(size_t, const fchost::JobSettings &job) override
    {
        return fchost::renderCalibrationChart(job);
    }
};

// Pre-separated planes: DIR/page-NNN-plane-P.pbm, used bit for bit.
class PlaneFilePages : public PageSource {
  public:
    // Learns the shape of the job from the files present. Page 1 fixes the number of planes, and
    // the pages are counted by their plane 0 up to the first missing number: with pages 1, 2 and 4
    // in the directory, pages_ is 2. A later page that lacks another plane is noticed only when
    // load reads it.
    explicit PlaneFilePages(const std::string &dir) : dir_(dir)
    {
        if (!fs::is_directory(dir))
            throw Error(dir + ": not a directory of plane files");
        // Counts consecutive planes from 0 and stops at the first gap or at 6, so planes 0, 1, 2
        // and 4 count as 3.
        while (planes_ < 6 && fs::exists(path(1, planes_)))
            ++planes_;
        if (planes_ != 1 && planes_ != 3 && planes_ != 4 && planes_ != 6)
            throw Error(dir + ": found " + std::to_string(planes_) + " plane files for page 1 (" +
                        fchost::planeFileName(1, 0) + "...); 1, 3, 4 or 6 are needed");
        while (fs::exists(path(pages_ + 1, 0)))
            ++pages_;
        // The width is taken from plane 0 of page 1 alone; openSource derives the job's width from
        // it. The file is known to exist here, because a count of zero planes was refused above.
        bits_ = fchost::readPlanePbm(path(1, 0)).bitsPerRow;
    }

    int planes() const { return planes_; }
    uint32_t bitsPerRow() const { return bits_; }
    size_t pages() const override { return size_t(pages_); }
    std::string name(size_t page) const override { return path(int(page) + 1, 0); }

    fchost::PlaneSet load(size_t page, const fchost::JobSettings &job) override
    {
        const int n = int(page) + 1;
        // Row width in bits, not pixels: the padded pixel width times the bits of data per pixel
        // that the quality asks for.
        const uint32_t bits = fchost::paddedWidth(job.width) * fchost::dataDepth(job.quality);
        fchost::PlaneSet set;
        for (int p = 0; p < planes_; ++p) {
            const std::string file = path(n, p);
            const fchost::PlaneSet plane = fchost::readPlanePbm(file);
            // This test and the one on the row count keep the memcpy below inside the set, whose
            // size comes from the job's width and from plane 0.
            if (plane.bitsPerRow > bits)
                throw Error(file + ": " + std::to_string(plane.bitsPerRow) +
                            " bits wide, wider than the job's " + std::to_string(bits));
            // The set can be sized only once plane 0 has been read, because the page's height is
            // not known earlier. Heights may differ between pages, but not between the planes of
            // one page.
            if (p == 0)
                set = fchost::PlaneSet(planes_, plane.rows, bits);
            else if (plane.rows != set.rows)
                throw Error(file + ": " + std::to_string(plane.rows) + " rows, plane 0 has " +
                            std::to_string(set.rows));
            for (uint32_t y = 0; y < plane.rows; ++y)
                std::memcpy(set.row(p, y), plane.row(0, y), plane.bytesPerRow);
        }
        return set;
    }

  private:
    std::string path(int page, int plane) const
    {
        return (fs::path(dir_) / fchost::planeFileName(page, plane)).string();
    }

    std::string dir_;
    int planes_ = 0;
    int pages_ = 0;
    uint32_t bits_ = 0;
};

// ---------------------------------------------------------------- report

struct PageResult {
    std::string name;
    uint32_t rows = 0;
    // How far the formatter's running count grew while this page was fed; the page message reports
    // it as rows with ink.
    uint64_t rowsPassed = 0;
    fchost::InkReport ink;
};

// Share of the possible dots that are set, from 0 to 1: 5000 dots on 100 rows of 1000 bits give
// 0.05. The area is computed in 64 bits because rows is, and an empty page yields 0 instead of a
// division by zero.
double coverage(uint64_t dots, uint64_t rows, uint32_t bitsPerRow)
{
    const uint64_t area = rows * bitsPerRow;
    return area ? double(dots) / double(area) : 0.0;
}

std::string jsonString(const std::string &s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            // The cast matters where char is signed: without it a byte from 0x80 up would be
            // negative, fall below 0x20 and be escaped as a control character.
            out += c;
        } else if (uint8_t(c) < 0x20) {
            // Six characters and the terminating null need 7 bytes.
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", unsigned(uint8_t(c)));
            out += esc;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Gives two members without braces around them, so the caller can place them inside a page's
// object or the total's. Coverage is a fraction here, whereas the text table shows percent.
std::string inkJson(const fchost::InkReport &ink, uint64_t rows, uint32_t bitsPerRow)
{
    std::ostringstream dots, cover;
    for (int p = 0; p < ink.planes; ++p) {
        const char *sep = p ? ", " : "";
        const char *name = fchost::inkName(ink.planes, p);
        dots << sep << '"' << name << "\": " << ink.dots[p];
        char share[32];
        std::snprintf(share, sizeof share, "%.6f", coverage(ink.dots[p], rows, bitsPerRow));
        cover << sep << '"' << name << "\": " << share;
    }
    return "\"dots\": {" + dots.str() + "}, \"coverage\": {" + cover.str() + "}";
}

void printReport(std::ostream &out, const Options &opt, const std::vector<PageResult> &pages,
                 int passes, uint64_t streamBytes)
{
    const fchost::JobSettings &job = opt.job;
    const uint32_t bits = fchost::paddedWidth(job.width) * fchost::dataDepth(job.quality);
    fchost::InkReport total;
    total.planes = job.planes;
    uint64_t rows = 0;
    // Totals are summed as dots and rows and divided once, which weights pages by height. With
    // 1000 bits per row, a page of 100 rows with 10000 dots (10%) and a blank one of 300 rows come
    // to 10000 / 400000 = 2.5%, not 5%. This works because all pages share one row width.
    for (const auto &pg : pages) {
        rows += pg.rows;
        for (int p = 0; p < 6; ++p)
            total.dots[p] += pg.ink.dots[p];
    }
    if (opt.json) {
        out << "{\"output\": " << jsonString(opt.output) << ", \"bytes\": " << streamBytes
            << ", \"planes\": " << job.planes << ", \"quality\": " << job.quality
            << ", \"passClass\": " << job.passClass << ", \"passes\": " << passes
            << ", \"width\": " << fchost::paddedWidth(job.width) << ", \"bitsPerRow\": " << bits
            << ",\n \"pages\": [";
        for (size_t i = 0; i < pages.size(); ++i)
            out << (i ? ",\n  " : "\n  ") << "{\"input\": " << jsonString(pages[i].name)
                << ", \"rows\": " << pages[i].rows << ", \"rowsPassed\": " << pages[i].rowsPassed
                << ", " << inkJson(pages[i].ink, pages[i].rows, bits) << "}";
        // A single JSON object is written, and the text form below is skipped, so a program
        // reading the report gets nothing else with it.
        out << "],\n \"total\": {" << inkJson(total, rows, bits) << "}}\n";
        return;
    }
    out << "fcformat: " << (opt.output == "-" ? "standard output" : opt.output) << ": "
        << pages.size() << (pages.size() == 1 ? " page, " : " pages, ") << streamBytes << " bytes; "
        << job.planes << (job.planes == 1 ? " plane, " : " planes, ")
        << fchost::paddedWidth(job.width) << " pixels wide, quality " << job.quality << ", "
        << passes << (passes == 1 ? " pass\n" : " passes\n");
    char line[128];
    std::snprintf(line, sizeof line, "%-14s %14s %9s\n", "ink", "dots", "coverage");
    out << line;
    for (int p = 0; p < job.planes; ++p) {
        // The cast matches the dot count to %llu, as uint64_t may be a different type on some
        // platforms.
        std::snprintf(line, sizeof line, "%-14s %14llu %8.2f%%\n", fchost::inkName(job.planes, p),
                      static_cast<unsigned long long>(total.dots[p]),
                      100.0 * coverage(total.dots[p], rows, bits));
        out << line;
    }
}

// ------------------------------------------------------------------- job

// pages holds the planes fed in when the job has six: a swath record does not
// say which colour group it covers, and the planes decide for the swaths the
// stream leaves open, so light inks are painted as light.
void writePreview(const Options &opt, const std::vector<uint8_t> &stream,
                  const std::vector<fchost::PlaneSet> &pages, Progress &progress)
{
    // Decodes the very bytes that were sent to the output rather than drawing the planes, so the
    // picture shows what the stream says.
    const fcdecode::Parsed parsed = fcdecode::parse(stream);
    if (!parsed.ok())
        throw Error(std::string("preview: the stream does not decode: ") + parsed.error->what());
    fcdecode::Geometry geometry;
    geometry.planes = opt.job.planes;
    geometry.top = opt.job.top;
    geometry.left = opt.job.left;
    if (!pages.empty())
        fcdecode::chooseOpenGroups(
            parsed.commands, geometry, [&](size_t page, int plane, int64_t x, int64_t y) {
                // A place outside the planes simply has no dot. The negative values must be turned
                // away before the casts below, which would make them large positive positions.
                if (page >= pages.size() || plane >= pages[page].planes || x < 0 || y < 0)
                    return false;
                const fchost::PlaneSet &set = pages[page];
                return x < set.bitsPerRow && y < set.rows &&
                       set.dot(plane, uint32_t(x), uint32_t(y));
            });
    const fcdecode::Reconstruction placed = fcdecode::reconstruct(parsed.commands, geometry);
    if (!placed.ok())
        throw Error(std::string("preview: ") + placed.error->what());
    // Named from the number of pages found in the stream. runJob has made the same call earlier
    // with the source's count, just to have an unsuitable path refused in time.
    const std::vector<std::string> paths = fcdecode::picturePaths(opt.preview, placed.pages.size());
    for (size_t i = 0; i < placed.pages.size(); ++i) {
        progress.preview(i, placed.pages.size());
        const fcdecode::Page &page = placed.pages[i];
        fcdecode::writePagePng(paths[i], page);
        if (page.top || page.left)
            warn("preview: page " + std::to_string(i + 1) +
                 " lies far on the paper: the picture holds the inked area alone, from raster "
                 "row " +
                 std::to_string(page.top) + ", column " + std::to_string(page.left));
    }
}

// The planes of one page as PBM files in a directory, as fchost::writePlanePbm
// writes them, a row of every plane at a time, through the tools' output
// file: no half-written plane is left by a failed run.
class PlaneFiles {
  public:
    PlaneFiles(const std::string &dir, int page, int planes, uint32_t bitsPerRow, uint32_t rows)
        : bytesPerRow_((bitsPerRow + 7) / 8)
    {
        // With an error code the call does not throw fs::filesystem_error, which main does not
        // catch; the failure becomes an Error and exit status 1. A directory that exists already
        // is no error.
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec)
            throw Error(dir + ": cannot create: " + ec.message());
        for (int p = 0; p < planes; ++p)
            files_.emplace_back((fs::path(dir) / fchost::planeFileName(page, p)).string(),
                                bitsPerRow, rows);
    }

    // Row y of every plane, planes x bytesPerRow bytes.
    void addStrip(const uint8_t *strip)
    {
        for (size_t p = 0; p < files_.size(); ++p)
            files_[p].writeRow(strip + p * bytesPerRow_);
    }

    // The page's planes put in place together.
    void commit()
    {
        // The files are handed over first and committed in one call, so the planes of a page are
        // not put in place one by one. After this the object has no outputs left to write to.
        std::vector<std::unique_ptr<fchost::OutputFile>> outputs;
        for (auto &file : files_)
            outputs.push_back(file.release());
        fchost::commitAll(outputs);
    }

  private:
    size_t bytesPerRow_;
    std::vector<fchost::PbmFile> files_;
};

// For sources that hand over a whole page; streamImagePage feeds PlaneFiles itself while it
// converts. The page number counts from 1, as in the file names.
void savePlanes(const std::string &dir, int page, const fchost::PlaneSet &set)
{
    PlaneFiles files(dir, page, set.planes, set.bitsPerRow, set.rows);
    std::vector<uint8_t> strip(size_t(set.planes) * set.bytesPerRow);
    for (uint32_t y = 0; y < set.rows; ++y) {
        set.copyStrip(y, strip.data());
        files.addStrip(strip.data());
    }
    files.commit();
}

// Picks the page source and settles the settings that depend on it, so it must run before the job
// is validated. Options typed by the user win over derived values, except that the calibration
// chart sets its own width.
std::unique_ptr<PageSource> openSource(Options &opt)
{
    // Counts kinds of source, not files: three images count as one, while one image together with
    // --test-page counts as two and is refused.
    const int sources = (opt.testPage ? 1 : 0) + (opt.calibrationChart ? 1 : 0) +
                        (opt.planesFrom.empty() ? 0 : 1) + (opt.inputs.empty() ? 0 : 1);
    if (sources != 1)
        throw UsageError("give input files, --test-page, --calibration-chart or --planes-from "
                         "(exactly one of them)");
    if (opt.calibrationChart) {
        opt.job.width = fchost::kCalibrationChartWidth;
        return std::make_unique<CalibrationChart>();
    }
    if (opt.testPage) {
        if (!opt.widthGiven)
            opt.job.width = fchost::kTestChartWidth;
        return std::make_unique<TestPage>();
    }
    if (!opt.planesFrom.empty()) {
        auto src = std::make_unique<PlaneFilePages>(opt.planesFrom);
        // A conflict is reported only for a typed --planes; the default of 4 gives way silently to
        // what the directory holds.
        if (opt.planesGiven && opt.job.planes != src->planes())
            throw Error(opt.planesFrom + ": holds " + std::to_string(src->planes()) +
                        " planes, --planes asks for " + std::to_string(opt.job.planes));
        opt.job.planes = src->planes();
        const int depth = fchost::dataDepth(opt.job.quality);
        if (!opt.widthGiven)
            opt.job.width = (src->bitsPerRow() + depth - 1) / depth;
        return src;
    }
    auto src = std::make_unique<ImagePages>(opt.inputs);
    if (!opt.widthGiven) {
        opt.job.width = src->widest();
        // Checked here as well as in runJob because the width came from a file. The message can
        // then name the input and suggest --width, and the failure counts as an input error
        // instead of a usage error.
        try {
            fchost::validate(opt.job);
        } catch (const Error &e) {
            throw Error(src->name(0) + (src->pages() > 1 ? " (and others)" : "") + ": " + e.what() +
                        "; use --width to cut the page");
        }
    }
    return src;
}

// A page may not be taller than the formatter takes.
void checkPageRows(const std::string &name, uint32_t rows, const fchost::JobSettings &job)
{
    // A page of exactly the maximum passes. Called before the page is started on the formatter, so
    // an oversized page sends none of its rows.
    if (rows > fchost::maxPageRows(job))
        throw Error(name + ": " + std::to_string(rows) + " rows; a page may have at most " +
                    std::to_string(fchost::maxPageRows(job)) + " rows" +
                    (job.top ? " with this --top" : ""));
}

// Rows between moves of the progress bar.
constexpr uint32_t kProgressBand = 64;

// An image page read, separated, halftoned and fed to the formatter a row at
// a time, so the page is never held whole: the planes go to --save-planes as
// they are made and are kept only for the preview of a six-plane job.  The
// strips are those halftoneImage makes, so the stream is the same.
uint32_t streamImagePage(const std::string &file, const Options &opt, int pageNumber,
                         fchost::PrintJob &formatter, Progress &progress, fchost::PlaneSet *keep)
{
    fchost::ImageRows image(file);
    const fchost::ImageInfo &info = image.info();
    if (info.width > opt.job.width)
        warn(file + ": " + std::to_string(info.width) + " pixels wide, cut to " +
             std::to_string(opt.job.width));
    checkPageRows(file, info.height, opt.job);
    const uint32_t bitsPerRow =
        fchost::paddedWidth(opt.job.width) * fchost::dataDepth(opt.job.quality);
    fchost::ImageStrips strips(opt.job, info.width, info.channels, image.iccProfile());
    std::unique_ptr<PlaneFiles> saved;
    // Each page has its own set of files, committed at the end of this function, while the stream
    // is committed once for the whole job.
    if (!opt.savePlanes.empty())
        saved = std::make_unique<PlaneFiles>(opt.savePlanes, pageNumber, opt.job.planes, bitsPerRow,
                                             info.height);
    if (keep)
        *keep = fchost::PlaneSet(opt.job.planes, info.height, bitsPerRow);
    std::vector<uint8_t> strip(strips.stripBytes()); // the formatter may change what it is given
    formatter.startPage(opt.job);
    for (uint32_t y = 0; y < info.height; ++y) {
        // Rows are read and converted strictly in order, once each. The result is used for the
        // saved planes and the preview before the formatter gets its copy, so both hold the strip
        // as it was made.
        const uint8_t *made = strips.convert(image.next());
        if (saved)
            saved->addStrip(made);
        if (keep)
            keep->storeStrip(y, made);
        std::memcpy(strip.data(), made, strip.size());
        formatter.outputRow(int32_t(y), strip.data());
        if (progress.on() && (y % kProgressBand == kProgressBand - 1 || y + 1 == info.height))
            progress.rows(y + 1, info.height);
    }
    formatter.endPage();
    if (saved)
        saved->commit();
    return info.height;
}

// Feed a page to the formatter row by row, moving the bar every band of rows.
void outputPage(fchost::PrintJob &formatter, const fchost::JobSettings &job,
                const fchost::PlaneSet &page, Progress &progress)
{
    // With no bar to move, the formatter's own page loop does the work. The loop below hands over
    // the same rows between startPage and endPage, with room for progress reports.
    if (!progress.on()) {
        formatter.outputPage(job, page);
        return;
    }
    formatter.startPage(job);
    std::vector<uint8_t> strip(size_t(page.planes) * page.bytesPerRow);
    for (uint32_t y = 0; y < page.rows; ++y) {
        // The formatter works on this copy, refilled for each row. The page itself must stay
        // intact, because runJob may keep it for the preview.
        page.copyStrip(y, strip.data());
        formatter.outputRow(int32_t(y), strip.data());
        if (y % kProgressBand == kProgressBand - 1 || y + 1 == page.rows)
            progress.rows(y + 1, page.rows);
    }
    formatter.endPage();
}

// The ink report on standard output (or standard error when the stream is
// on standard output); a report that cannot be written is an error.
void writeReport(const std::string &text, bool toStderr)
{
    if (toStderr) {
        std::fputs(text.c_str(), stderr);
        return;
    }
    // Cleared so that a value left by an earlier call is not reported as the reason. The code from
    // fputs is saved before fflush can overwrite it and wins if both fail; EIO stands in when
    // neither set one.
    errno = 0;
    const bool written = std::fputs(text.c_str(), stdout) != EOF;
    int err = errno;
    // Flushed here because a short report may sit in the buffer, and a full disk or closed pipe
    // would show only at exit, too late for the exit status.
    const bool flushed = std::fflush(stdout) == 0;
    if (!flushed && written)
        err = errno;
    if (!written || !flushed || std::ferror(stdout))
        throw Error(std::string("standard output: write error: ") + std::strerror(err ? err : EIO));
}

// Everything that can be refused beforehand is checked before the output is opened. Then the pages
// are fed in order, the stream is ended, the preview is painted, the output is committed, and the
// report comes last. Problems leave as exceptions, which main turns into an exit status.
int runJob(Options &opt)
{
    std::unique_ptr<PageSource> source = openSource(opt);
    try {
        // Settings that do not fit together are the user's to correct, so the error changes type
        // here and the exit status becomes 2.
        fchost::validate(opt.job);
    } catch (const Error &e) {
        throw UsageError(e.what());
    }
    if (!opt.job.outputProfile.empty() || !opt.job.linearisation.empty())
        fchost::Separator check(opt.job); // a bad profile or file fails before any output
    if (!opt.preview.empty()) // a device takes one picture: refused before the job, not after
        fcdecode::picturePaths(opt.preview, source->pages());
    const auto out = fchost::OutputFile::open(opt.output);
    // This and sixPlanes grow with the whole document, which is why they are filled only when a
    // preview was asked for.
    std::vector<uint8_t> stream; // kept for the preview
    const bool keep = !opt.preview.empty();
    std::vector<fchost::PlaneSet> sixPlanes; // kept for the preview of a six-plane job
    // The sink captures out, stream and keep by reference. They are declared before the formatter
    // and so outlive it; keep that order.
    fchost::PrintJob formatter([&](const uint8_t *b, size_t n) {
        if (keep)
            stream.insert(stream.end(), b, b + n);
        return out->write(b, n);
    });
    Progress progress(source->pages());
    progressBar = &progress;
    // Image pages are read a row at a time; the other sources make whole pages.
    const auto *images = dynamic_cast<const ImagePages *>(source.get());
    // One page with no terminal stays quiet; several pages get a line each even when standard
    // error goes to a file.
    const bool pageLines = progress.on() || source->pages() > 1;
    std::vector<PageResult> results;
    int passes = 1;
    for (size_t i = 0; i < source->pages(); ++i) {
        progress.page(i, "reading and halftoning");
        // rowsPassed runs on through the job, so a page's own share is the difference: 900 before
        // and 1500 after make 600 rows.
        const uint64_t before = formatter.rowsPassed();
        fchost::PlaneSet page;
        if (images) {
            // When the planes are not kept, page stays an empty set and only its row count is
            // filled in, which is what the report and the message below need.
            page.rows = streamImagePage(images->name(i), opt, int(i) + 1, formatter, progress,
                                        keep && opt.job.planes == 6 ? &page : nullptr);
        } else {
            page = source->load(i, opt.job);
            checkPageRows(source->name(i), page.rows, opt.job);
            if (!opt.savePlanes.empty())
                savePlanes(opt.savePlanes, int(i) + 1, page);
            outputPage(formatter, opt.job, page, progress);
        }
        passes = formatter.passes();
        // Stored before the planes are moved away below. The ink usage is fetched after each page
        // and recorded as that page's, without subtracting an earlier value.
        results.push_back({source->name(i), page.rows, formatter.rowsPassed() - before,
                           formatter.takeInkUsage()});
        if (pageLines)
            warn("page " + std::to_string(i + 1) + "/" + std::to_string(source->pages()) + " (" +
                 source->name(i) + "): " + std::to_string(page.rows) + " rows, " +
                 std::to_string(results.back().rowsPassed) + " with ink");
        // One set is added for each page in order, so the position in sixPlanes matches the page
        // index used by the callback in writePreview.
        if (keep && opt.job.planes == 6)
            sixPlanes.push_back(std::move(page));
        // No use in converting further pages once the formatter reports trouble. end is still
        // called below, and an error it throws gets the output's name and the cause of the failed
        // write added.
        if (!formatter.ok())
            break;
    }
    try {
        formatter.end();
    } catch (const Error &e) {
        throw Error(out->name() + ": " + e.what() + out->failure());
    }
    // Done before the commit, so a stream that cannot be decoded or painted also keeps an output
    // file from being put in place.
    if (keep)
        writePreview(opt, stream, sixPlanes, progress);
    progress.clear();
    progressBar = nullptr;
    // The file is in place before the report is written. A report that cannot be written gives
    // exit status 1, but the output stays.
    out->commit();
    std::ostringstream report;
    printReport(report, opt, results, passes, out->bytes());
    writeReport(report.str(), out->isStdout());
    return 0;
}

} // namespace

// Parses and checks the options one at a time; what depends on several options or on the inputs is
// left to runJob.
int main(int argc, char **argv)
{
    Options opt;
    CLI::App app{"fcformat - turn images into the printer's command stream.\n"
                 "Each INPUT (PNG, PBM, PGM or PPM) is one page of the document."};
    app.add_option("INPUT", opt.inputs, "image files, one page each");
    app.add_option("-o,--output", opt.output,
                   "the command stream: a file, a device or FIFO, or '-' for standard output")
        ->required();
    app.add_flag("--test-page", opt.testPage, "print the built-in test chart");
    app.add_flag("--calibration-chart", opt.calibrationChart,
                 "print the calibration target: a wedge of every ink, without linearisation");
    app.add_option("--icc", opt.job.outputProfile,
                   "the printer's output ICC profile, used instead of the built-in model");
    app.add_option("--linearisation", opt.job.linearisation,
                   "per-ink linearisation file (measured density per ink amount)");
    // The accepted names come from the library's table plus auto, so a medium added there is
    // accepted here without a change; the help text below lists them by hand.
    std::vector<std::string> mediaKeys = {"auto"};
    for (const fchost::MediaType &m : fchost::mediaTypes())
        mediaKeys.push_back(m.key);
    app.add_option("--media", opt.media,
                   "plain, photo or envelope: sets the ink limit (auto: photo paper for 6 "
                   "planes, else plain)")
        ->check(CLI::IsMember(mediaKeys))
        ->default_val("auto");
    app.add_option("--ink-limit", opt.job.inkLimit,
                   "most ink per pixel, percent of one solid ink (default: the media's; plain "
                   "paper 280, photo 320, envelope 240)")
        ->check(CLI::Range(fchost::kMinInkLimit, fchost::kMaxInkLimit));
    app.add_option("--planes-from", opt.planesFrom,
                   "take halftoned planes from DIR/page-NNN-plane-P.pbm, bit for bit");
    app.add_option("--save-planes", opt.savePlanes,
                   "write the planes fed to the formatter into DIR, one PBM per plane and page");
    app.add_option("--preview", opt.preview,
                   "render what the stream prints into a PNG (PAGE-N.png for several pages)");
    auto *planes = app.add_option("--planes", opt.job.planes,
                                  "1 black, 3 colours, 4 colours and black, 6 dark and light "
                                  "colours")
                       ->check(CLI::IsMember({1, 3, 4, 6}))
                       ->default_val(4);
    app.add_option("--quality", opt.job.quality, "0 draft, 2 normal, 4 double resolution")
        ->check(CLI::IsMember({0, 2, 4}))
        ->default_val(2);
    app.add_option("--pass-class", opt.job.passClass,
                   "0-5: with the quality, selects one, two or four passes")
        ->check(CLI::Range(0, 5))
        ->default_val(1);
    app.add_option("--top", opt.job.top, "rows of paper advance before each page")->default_val(0);
    app.add_option("--left", opt.job.left, "printer column of the first pixel")->default_val(0);
    app.add_flag("--feed", opt.job.feed, "set the feed flag (no left margin, eject at page start)");
    auto *width = app.add_option("--width", opt.job.width,
                                 "pixels per row (padded to a multiple of 16); "
                                 "default: the widest input")
                      ->check(CLI::Range(1, 65535));
    app.add_option("--halftone", opt.halftone, "diffusion (default) or ordered")
        ->check(CLI::IsMember({"diffusion", "ordered"}));
    app.add_flag("--json", opt.json, "print the ink report as JSON");
    app.set_version_flag("--version", std::string("fcformat ") + FC_VERSION_STRING);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        std::cerr << "fcformat: " << e.what() << " (see fcformat --help)\n";
        return kUsageError;
    }
    // count tells what was typed; a value from default_val is not included in it.
    opt.planesGiven = planes->count() > 0;
    opt.widthGiven = width->count() > 0;
    opt.job.halftone =
        opt.halftone == "ordered" ? fchost::Halftone::Ordered : fchost::Halftone::ErrorDiffusion;
    // The parser has already limited the text to known keys, and a key that parseMedia gives no
    // value for falls back to Auto.
    opt.job.media = fchost::parseMedia(opt.media).value_or(fchost::Media::Auto);
    // A reader that goes away (head, a closed FIFO) is a write error to
    // report, not a signal to die of.
    std::signal(SIGPIPE, SIG_IGN);

    // The order of the handlers matters: UsageError is derived from Error and would end with
    // status 1 if the general handler came first. The bar is gone by now, so the messages are
    // written directly instead of through warn.
    try {
        return runJob(opt);
    } catch (const UsageError &e) {
        std::cerr << "fcformat: " << e.what() << "\n";
        return kUsageError;
    } catch (const Error &e) {
        std::cerr << "fcformat: " << e.what() << "\n";
        return kInputOutputError;
    } catch (const std::bad_alloc &) {
        std::cerr << "fcformat: out of memory\n";
        return kInputOutputError;
    }
}
