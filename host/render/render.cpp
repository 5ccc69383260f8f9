// Documents to 8-bit pages through mutool or Ghostscript.
#include "render.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace fchost {
namespace {

constexpr size_t kReadAhead = size_t(1) << 16; // the pipe's size: read while in cache
// Both canvas sides are clamped to this, and nextPage refuses images wider than it, so an RGB row
// stays at or below 65536 * 3 = 196608 bytes.
constexpr uint32_t kMaxSide = 1u << 16;
// Also keeps readRow's 16-bit sums in range: four rows of 255 add up to 1020.
constexpr unsigned kMaxRowFactor = 4;
constexpr size_t kMaxToken = 64;

std::string points(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// A path the renderer cannot take for an option.
std::string fileArgument(const std::string &file)
{
    // A file named -a.pdf becomes ./-a.pdf, which names the same file but no longer begins with a
    // dash.
    return !file.empty() && file[0] == '-' ? "./" + file : file;
}

std::string pageRange(const RenderRequest &r)
{
    // Page 0 counts as page 1. N is mutool's word for the last page, so firstPage 3 with lastPage
    // 0 gives 3-N.
    const unsigned first = std::max(r.firstPage, 1u);
    return std::to_string(first) + "-" + (r.lastPage ? std::to_string(r.lastPage) : "N");
}

// Rendered rows per printed row: mutool renders at one resolution, so a
// page with fewer rows than columns per inch is rendered square and its
// rows averaged.  0 when the resolutions do not divide.
unsigned rowFactorOf(const RenderRequest &r)
{
    // ydpi is tested first because the remainder would otherwise divide by zero. 600x300 gives 2;
    // 300x600 and 600x400 leave a remainder and give 0, and 1200x200 gives 0 because 6 is above
    // the limit.
    if (r.ydpi == 0 || r.xdpi % r.ydpi != 0 || r.xdpi / r.ydpi > kMaxRowFactor)
        return 0;
    return r.xdpi / r.ydpi;
}

// The height asked for is in rendered rows, not printed ones: a 612 x 792 point page at 600x300
// has a canvas of 5100 x 3300 and is requested as 5100 x 6600. nextPage accepts only the channel
// count that the -c choice here produces.
std::vector<std::string> mutoolArguments(const RenderRequest &r, unsigned rowFactor)
{
    // -w and -h without -r scale each page to fit, its proportions kept.
    std::vector<std::string> args = {"mutool",
                                     "draw",
                                     "-q",
                                     "-F",
                                     "pam",
                                     "-o",
                                     "-",
                                     "-c",
                                     r.gray ? "gray" : "rgb",
                                     "-w",
                                     std::to_string(canvasWidth(r)),
                                     "-h",
                                     std::to_string(uint64_t(canvasHeight(r)) * rowFactor),
                                     fileArgument(r.file)};
    if (r.firstPage > 1 || r.lastPage > 0)
        args.push_back(pageRange(r));
    return args;
}

// Pages go to standard output, so whatever the document itself prints is sent to standard error by
// -sstdout; mixed into the pipe it would be read as header or pixel bytes. The device choice
// decides between P5 and P6 pages and has to agree with channels().
std::vector<std::string> gsArguments(const RenderRequest &r)
{
    const bool pdf = r.type == DocumentType::Pdf;
    std::vector<std::string> args = {"gs",
                                     "-q",
                                     "-dSAFER",
                                     "-dBATCH",
                                     "-dNOPAUSE",
                                     "-dNOINTERPOLATE",
                                     "-sstdout=%stderr",
                                     r.gray ? "-sDEVICE=pgmraw" : "-sDEVICE=ppmraw",
                                     "-r" + std::to_string(r.xdpi) + "x" + std::to_string(r.ydpi),
                                     "-dDEVICEWIDTHPOINTS=" + points(r.widthPoints),
                                     "-dDEVICEHEIGHTPOINTS=" + points(r.lengthPoints),
                                     "-dFIXEDMEDIA",
                                     pdf ? "-dPDFFitPage" : "-dPSFitPage"};
    if (r.firstPage > 1)
        args.push_back("-dFirstPage=" + std::to_string(r.firstPage));
    if (r.lastPage > 0)
        args.push_back("-dLastPage=" + std::to_string(r.lastPage));
    args.push_back("-sOutputFile=-");
    // Ghostscript takes the argument after -f as a file name even when it begins with a dash, so
    // the name goes in without fileArgument.
    args.push_back("-f");
    args.push_back(r.file);
    return args;
}

// Both renderers write their pages through standard output's stdio
// buffer, which on a pipe holds a page of memory: a system call every
// 4 KiB.  Run under coreutils' stdbuf (when installed), they write as much
// as is read at once, with a sixteenth of the calls and half the processor
// time.  The program becomes stdbuf, which executes the renderer by its
// path (the same process).
void withStdbuf(std::string &program, std::vector<std::string> &args)
{
    const std::string stdbuf = findProgram("stdbuf");
    if (stdbuf.empty())
        return;
    // stdbuf executes the first word after its own options, so the bare name is replaced by the
    // full path before the insertion shifts it. With /usr/bin/gs the vector becomes stdbuf -o
    // 65536 /usr/bin/gs -q and so on.
    args[0] = program;
    args.insert(args.begin(), {"stdbuf", "-o", std::to_string(kReadAhead)});
    program = stdbuf;
}

bool isSpace(uint8_t c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool parseNumber(const std::string &text, uint32_t &value)
{
    // Nine digits at most, so the largest value, 999999999, fits 32 bits and stoul cannot throw.
    // Signs and the empty string are refused too.
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    value = uint32_t(std::stoul(text));
    return true;
}

} // namespace

const char *engineName(RenderEngine engine)
{
    return engine == RenderEngine::MuPdf ? "MuPDF (mutool)" : "Ghostscript (gs)";
}

uint32_t canvasWidth(const RenderRequest &r)
{
    // 612 points at 300 dpi are 612 * 300 / 72 = 2550 pixels. A tiny page still gets one column.
    return uint32_t(std::clamp(std::lround(r.widthPoints * r.xdpi / 72.0), 1l, long(kMaxSide)));
}

uint32_t canvasHeight(const RenderRequest &r)
{
    return uint32_t(std::clamp(std::lround(r.lengthPoints * r.ydpi / 72.0), 1l, long(kMaxSide)));
}

std::optional<EngineChoice> chooseEngine(const RenderRequest &request)
{
    const bool pdf = request.type == DocumentType::Pdf;
    const unsigned rowFactor = rowFactorOf(request);
    // An empty path means either that mutool was not found or that it was not looked for, because
    // the document is not a PDF or the resolutions do not suit it. The reason given below tells
    // these apart by testing rowFactor again.
    const std::string mutool = pdf && rowFactor ? findProgram("mutool") : std::string();
    const std::string gs = findProgram("gs");
    // MuPDF renders at one resolution: where the job has fewer rows than
    // columns per inch it would draw twice the rows, and Ghostscript, which
    // renders the job's grid itself, is faster there.
    if (!mutool.empty() && (rowFactor == 1 || gs.empty()))
        return EngineChoice{RenderEngine::MuPdf, mutool, ""};
    if (gs.empty())
        return std::nullopt;
    std::string why;
    if (pdf)
        why = mutool.empty() && rowFactor
                  ? "MuPDF (mutool) is not installed"
                  : "Ghostscript renders " + std::to_string(request.xdpi) + "x" +
                        std::to_string(request.ydpi) + " dpi directly";
    return EngineChoice{RenderEngine::Ghostscript, gs, why};
}

DocumentRenderer::DocumentRenderer(RenderRequest request, ChildHooks hooks, ChildLimits limits)
    : request_(std::move(request)), child_(limits, std::move(hooks))
{
}

DocumentRenderer::~DocumentRenderer() = default;

bool DocumentRenderer::fail(const std::string &why)
{
    // The first reason is kept, since later failures tend to follow from it. Clearing inPage_
    // makes readRow refuse further rows, and the false result lets callers return the call
    // directly.
    if (failure_.empty())
        failure_ = why;
    inPage_ = false;
    return false;
}

bool DocumentRenderer::start()
{
    if (request_.xdpi == 0 || request_.ydpi == 0 || request_.widthPoints <= 0 ||
        request_.lengthPoints <= 0)
        return fail("no resolution or page size to render at");
    const std::optional<EngineChoice> choice = chooseEngine(request_);
    if (!choice)
        return fail(request_.type == DocumentType::Pdf
                        ? "neither MuPDF (mutool) nor Ghostscript (gs) is installed"
                        : "Ghostscript (gs) is not installed");
    engine_ = choice->engine;
    why_ = choice->why;
    // Ghostscript renders the job's own grid, so its rows are never averaged, even where
    // rowFactorOf gives 2 or 0.
    rowFactor_ = engine_ == RenderEngine::MuPdf ? rowFactorOf(request_) : 1;
    width_ = canvasWidth(request_);
    height_ = canvasHeight(request_);
    std::vector<std::string> args = engine_ == RenderEngine::MuPdf
                                        ? mutoolArguments(request_, rowFactor_)
                                        : gsArguments(request_);
    std::string program = choice->program;
    withStdbuf(program, args);
    buffer_.resize(kReadAhead);
    if (!child_.start(program, args))
        return fail(child_.failure());
    return true;
}

// Refills the whole buffer, so it may be called only when start_ equals end_; unread bytes would
// be overwritten. Once the output has ended or failed, eof_ keeps the child from being read again.
bool DocumentRenderer::fill()
{
    if (eof_)
        return false;
    const ssize_t n = child_.read(buffer_.data(), buffer_.size());
    if (n <= 0) {
        eof_ = true;
        // A cancel leaves failure_ empty; callers tell it from a clean end by asking
        // child_.cancelled().
        if (n < 0 && !child_.cancelled())
            fail(child_.failure());
        return false;
    }
    start_ = 0;
    end_ = size_t(n);
    return true;
}

bool DocumentRenderer::readBytes(uint8_t *to, size_t bytes)
{
    // A request may span several refills: a row of 7650 bytes with 1000 left in the buffer takes
    // those first, then refills for the rest. On false, part of the destination may already be
    // written.
    while (bytes > 0) {
        if (start_ == end_ && !fill())
            return false;
        const size_t n = std::min(bytes, end_ - start_);
        std::memcpy(to, buffer_.data() + start_, n);
        start_ += n;
        to += n;
        bytes -= n;
    }
    return true;
}

// The next whitespace-separated word of a netpbm header; comments are
// skipped.  The single whitespace byte after it is consumed.
bool DocumentRenderer::readToken(std::string &token)
{
    token.clear();
    uint8_t c;
    for (;;) {
        if (!readBytes(&c, 1))
            return false;
        // A comment is recognised only between words; a # inside a word is kept as part of it.
        if (c == '#') {
            while (c != '\n')
                if (!readBytes(&c, 1))
                    return false;
            continue;
        }
        if (!isSpace(c))
            break;
    }
    // Stops at the first whitespace byte and skips no more, because after the last header word the
    // next byte is already a pixel, and a pixel may have the value of a space or newline.
    while (!isSpace(c)) {
        if (token.size() >= kMaxToken)
            return false;
        token += char(c);
        if (!readBytes(&c, 1))
            return false;
    }
    return true;
}

// A page's header: PAM (mutool) or raw PGM and PPM (Ghostscript).  atEnd
// when the output ended cleanly before it.
bool DocumentRenderer::readHeader(Image &image, bool &atEnd)
{
    atEnd = false;
    if (start_ == end_ && !fill()) {
        // No byte of a header has been read here, so this is a page boundary. A read error has set
        // failure_ and is not a clean end; a cancel has not, and nextPage returns false for both.
        atEnd = failure_.empty();
        return false;
    }
    std::string magic, token;
    uint32_t maxval = 0;
    image = Image{};
    if (!readToken(magic))
        return false;
    if (magic == "P5" || magic == "P6") {
        image.channels = magic == "P5" ? 1 : 3;
        return readToken(token) && parseNumber(token, image.width) && readToken(token) &&
               parseNumber(token, image.height) && readToken(token) && parseNumber(token, maxval) &&
               maxval == 255;
    }
    if (magic != "P7")
        return false;
    uint32_t depth = 0;
    // Header lines are read as pairs of name and value. Names not tested below, such as TUPLTYPE,
    // have their value read and dropped to keep the pairs in step.
    while (readToken(token) && token != "ENDHDR") {
        std::string value;
        if (!readToken(value))
            return false;
        if (token == "WIDTH" && !parseNumber(value, image.width))
            return false;
        if (token == "HEIGHT" && !parseNumber(value, image.height))
            return false;
        if (token == "DEPTH" && !parseNumber(value, depth))
            return false;
        if (token == "MAXVAL" && !parseNumber(value, maxval))
            return false;
    }
    // A field the header left out is still 0 here, and nextPage refuses a page with zero width,
    // height or channels.
    image.channels = int(depth);
    return token == "ENDHDR" && maxval == 255;
}

bool DocumentRenderer::nextPage()
{
    // Pages follow each other in one stream, so the unread rows must be consumed before the next
    // header can be found.
    if (inPage_ && !skipImageRows())
        return false;
    inPage_ = false;
    if (!failure_.empty() || child_.cancelled())
        return false;
    bool atEnd = false;
    if (!readHeader(image_, atEnd)) {
        if (atEnd || child_.cancelled())
            return false;
        return fail(std::string("unexpected output from ") + engineName(engine_) + " at page " +
                    std::to_string(pages_ + 1));
    }
    // Checked before any buffer is sized from these numbers. The height limit is larger because it
    // counts rendered rows, up to four per printed row.
    if (image_.channels != channels() || image_.width == 0 || image_.height == 0 ||
        image_.width > kMaxSide || image_.height > kMaxSide * kMaxRowFactor)
        return fail(std::string("unexpected page from ") + engineName(engine_) + ": " +
                    std::to_string(image_.width) + "x" + std::to_string(image_.height) +
                    " pixels of " + std::to_string(image_.channels) + " channels");
    // Centred on the rendered page; a side that overhangs is cut evenly.
    const int64_t renderedRows = int64_t(height_) * rowFactor_;
    // Negative when the image is taller than the page. With 6600 rendered rows, an image of 6000
    // starts at row 300, and one of 6610 at -5, which drops its first five rows.
    top_ = (renderedRows - int64_t(image_.height)) / 2;
    left_ = (int64_t(width_) - int64_t(image_.width)) / 2;
    // This size is also the byte count readImageRow takes from the stream, whichever destination
    // it is given.
    imageLine_.resize(size_t(image_.width) * size_t(channels()));
    // readRow clears the sums after each finished row, but a page left in the middle of one could
    // leave some behind.
    if (rowFactor_ > 1)
        sum_.assign(rowBytes(), 0);
    canvasRow_ = 0;
    imageRow_ = 0;
    inPage_ = true;
    ++pages_;
    return true;
}

bool DocumentRenderer::readImageRow(uint8_t *to)
{
    if (!readBytes(to, imageLine_.size()))
        return fail(child_.cancelled() ? "cancelled"
                                       : std::string("the output of ") + engineName(engine_) +
                                             " ended within page " + std::to_string(pages_));
    ++imageRow_;
    return true;
}

bool DocumentRenderer::skipImageRows()
{
    while (imageRow_ < image_.height)
        if (!readImageRow(imageLine_.data()))
            return false;
    return true;
}

void DocumentRenderer::placeRow(const uint8_t *image, uint8_t *row) const
{
    const size_t px = size_t(channels());
    // from and to are image columns. On a canvas 100 wide, an image of 110 has left_ -5 and copies
    // columns 5 to 104 to the row's start; an image of 90 has left_ 5 and copies all 90 from
    // column 5 on.
    const int64_t from = std::max<int64_t>(0, -left_);
    const int64_t to = std::min<int64_t>(image_.width, int64_t(width_) - left_);
    std::memset(row, 255, rowBytes());
    if (to > from)
        std::memcpy(row + size_t(left_ + from) * px, image + size_t(from) * px,
                    size_t(to - from) * px);
}

// Rendered row i of the page into row: white outside the image.
bool DocumentRenderer::readRenderedRow(int64_t i, uint8_t *row)
{
    // Margin rows take nothing from the stream. Within the image, i must not be below imageRow_,
    // as the pipe cannot go back; readRow keeps to this by asking for rows in increasing order.
    if (i < 0 || i >= int64_t(image_.height)) {
        std::memset(row, 255, rowBytes());
        return true;
    }
    // Rows cut off above the page are read past first.
    while (int64_t(imageRow_) < i)
        if (!readImageRow(imageLine_.data()))
            return false;
    // Equal widths make an image row exactly rowBytes() long, so it can be read straight into the
    // caller's row.
    const bool direct = left_ == 0 && image_.width == width_;
    if (!readImageRow(direct ? row : imageLine_.data()))
        return false;
    if (!direct)
        placeRow(imageLine_.data(), row);
    return true;
}

bool DocumentRenderer::readRow(uint8_t *row)
{
    if (!inPage_ || canvasRow_ >= height_)
        return false;
    const size_t bytes = rowBytes();
    for (unsigned k = 0; k < rowFactor_; ++k) {
        // With a factor of 2 and top_ 300, printed row 0 asks for rendered rows -300 and -299,
        // which are white, and row 150 asks for image rows 0 and 1. Each pass overwrites row, so
        // averaging has to collect in sum_.
        if (!readRenderedRow(int64_t(canvasRow_) * rowFactor_ + k - top_, row))
            return false;
        if (rowFactor_ > 1)
            for (size_t b = 0; b < bytes; ++b)
                sum_[b] = uint16_t(sum_[b] + row[b]);
    }
    if (rowFactor_ > 1)
        for (size_t b = 0; b < bytes; ++b) {
            // Half the factor is added to round to nearest: 10 and 13 give (23 + 1) / 2 = 12.
            row[b] = uint8_t((sum_[b] + rowFactor_ / 2) / rowFactor_);
            sum_[b] = 0;
        }
    ++canvasRow_;
    return true;
}

const uint8_t *DocumentRenderer::nextRow()
{
    // A rendered row that is a whole row of the page, already read ahead.
    const size_t bytes = rowBytes();
    // Comparing this with imageRow_ makes sure that no rows cut off above the page are still
    // waiting in the stream; those have to go through readRenderedRow.
    const int64_t i = int64_t(canvasRow_) - top_;
    if (inPage_ && canvasRow_ < height_ && rowFactor_ == 1 && left_ == 0 &&
        image_.width == width_ && i == int64_t(imageRow_) && i < int64_t(image_.height) &&
        end_ - start_ >= bytes) {
        // The pointer leads into buffer_, which the next fill() overwrites, so it must not be kept
        // past the next call.
        const uint8_t *row = buffer_.data() + start_;
        // Moves the same counters as readRow and readImageRow would, so direct and copied rows can
        // alternate within a page.
        start_ += bytes;
        ++imageRow_;
        ++canvasRow_;
        return row;
    }
    row_.resize(bytes);
    return readRow(row_.data()) ? row_.data() : nullptr;
}

bool DocumentRenderer::finish()
{
    // The result can be ignored, because a failed read has already been recorded by fail() and is
    // tested below.
    if (inPage_)
        skipImageRows();
    inPage_ = false;
    // Anything after the last page is drained so the renderer can exit.
    while (failure_.empty() && !child_.cancelled() && (start_ != end_ || fill()))
        start_ = end_;
    // Called even after a failure, so the child is waited for on every path.
    const bool exited = child_.finish();
    if (child_.cancelled())
        return false;
    const std::string said = child_.reason().empty() ? "" : ": " + child_.reason();
    if (!failure_.empty())
        return false;
    if (!exited)
        return fail(std::string(engineName(engine_)) + " failed" + said);
    // A renderer can exit with status 0 and yet give no page; its own message, if there is one,
    // then serves as the explanation.
    if (pages_ == 0)
        return fail(said.empty() ? "the document has no page to print"
                                 : std::string(engineName(engine_)) + said);
    return true;
}

} // namespace fchost
