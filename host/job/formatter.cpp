// Driving the formatter library.  The library keeps one write callback for
// the whole process and tells jobs apart by their cookie, so every call goes
// through one lock and the callback finds its Formatter in a table.
#include "fchost_job.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

namespace fchost {
namespace {

// Feeds page strips to the formatter library and passes the bytes it writes to the sink given to
// each Formatter. The order of calls is startDoc, then startPage, outputRow with rising row
// numbers and endPage for each page, then endDoc. Bytes come back during the library calls,
// through writeToFormatter into deliver. A failing sink does not stop the calls in progress:
// deliver notes it and endDoc throws. formatPages runs the whole sequence into memory.
std::mutex libraryLock;
std::map<uint32_t, Formatter *> formatters; // by cookie, under libraryLock
uint32_t lastCookie = 0;

int32_t FC_CALLBACK writeToFormatter(uint32_t cookie, const uint8_t *bytes, uint32_t count)
{
    // Runs inside a library call, so libraryLock is held already.
    auto it = formatters.find(cookie);
    if (it != formatters.end())
        it->second->deliver(bytes, count);
    // The library gets 0 even when the sink failed or the cookie is not in the table. A sink
    // failure lives on in sinkOk_ until endDoc reports it.
    return 0;
}

// The library sends the short commands through the callback of the latest
// document; before any document a refused one records it.
void recordCallback()
{
    // A plain static is enough because each caller already holds libraryLock. Taking the lock here
    // would deadlock, as std::mutex is not recursive.
    static bool recorded = false;
    if (recorded)
        return;
    // The probe keeps cookie 0, which the Formatter constructor never hands out, so bytes written
    // for it find no table entry and are dropped.
    FCJob probe{};
    probe.writeProc = writeToFormatter;
    FCStartDoc(&probe);
    FCEndDoc(&probe);
    recorded = true;
}

// Blank rows are the common case on a page, so rows are scanned a word at
// a time.
uint64_t word(const uint8_t *p)
{
    // Copied with memcpy because a row may start at any address and a direct 64-bit read would
    // need alignment.
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// The first byte in [0, limit) that holds ink, or limit.
uint32_t firstInk(const uint8_t *row, uint32_t limit)
{
    uint32_t b = 0;
    // The test b + 8 <= limit keeps the word read inside the row; the byte loop below finishes the
    // tail and finds the exact byte within a word that holds ink.
    while (b + 8 <= limit && word(row + b) == 0)
        b += 8;
    while (b < limit && row[b] == 0)
        ++b;
    return b;
}

// One past the last byte in [floor, size) that holds ink, or floor.
uint32_t pastLastInk(const uint8_t *row, uint32_t floor, uint32_t size)
{
    uint32_t e = size;
    // Written as floor + 8 rather than e - 8 >= floor, since the unsigned subtraction would wrap
    // for e below 8.
    while (e >= floor + 8 && word(row + e - 8) == 0)
        e -= 8;
    while (e > floor && row[e - 1] == 0)
        --e;
    return e;
}

} // namespace

ByteRange inkRange(const uint8_t *strip, int planes, uint32_t bytesPerRow)
{
    // Each plane is searched only outside the range found so far. With 38 bytes per row, ink in
    // bytes 10 to 12 of plane 0 gives 10 and 13; if plane 1 has ink in byte 20 alone, firstInk
    // stops at its limit 10 and pastLastInk returns 21, so the result is [10, 21).
    uint32_t begin = bytesPerRow, end = 0;
    for (int p = 0; p < planes; ++p) {
        const uint8_t *row = strip + size_t(p) * bytesPerRow;
        const uint32_t b = firstInk(row, begin);
        if (b == bytesPerRow)
            continue; // no ink in this plane
        begin = std::min(begin, b);
        end = std::max(end, pastLastInk(row, end, bytesPerRow));
    }
    if (begin >= end)
        return {};
    return {int32_t(begin), int32_t(end)};
}

Formatter::Formatter(const JobSettings &job, Sink sink) : settings_(job), sink_(std::move(sink))
{
    // Checked before the table is touched: if this throws, the destructor does not run and would
    // not remove an entry.
    validate(job);
    std::lock_guard<std::mutex> lock(libraryLock);
    // After the counter wraps, cookie 0 and cookies still in use are skipped.
    do
        cookie_ = ++lastCookie;
    while (cookie_ == 0 || formatters.count(cookie_));
    // The table holds this object's address, so the object must stay where it is until the
    // destructor erases the entry.
    formatters[cookie_] = this;
    fillJob(job);
}

Formatter::~Formatter()
{
    std::lock_guard<std::mutex> lock(libraryLock);
    // The document ends before the entry is erased, so bytes written during this call still reach
    // the sink.
    FCEndDoc(&job_);
    formatters.erase(cookie_);
}

void Formatter::fillJob(const JobSettings &job)
{
    // Both callers run validate first, so planes, quality and pass class fit the 8-bit fields
    // below.
    job_.writeCookie = cookie_;
    job_.writeProc = writeToFormatter;
    job_.leftOffset = job.left;
    job_.pixelWidth = uint16_t(paddedWidth(job.width));
    job_.topOffset = job.top;
    job_.planeCount = uint8_t(job.planes);
    job_.feedFlag = job.feed ? 1 : 0;
    job_.passClass = uint8_t(job.passClass);
    job_.qualityLevel = uint8_t(job.quality);
}

void Formatter::deliver(const uint8_t *bytes, size_t count)
{
    // The first failure is final: no method here sets sinkOk_ back to true, so later bytes are
    // dropped and the output never resumes after a gap.
    if (!sinkOk_)
        return;
    try {
        sinkOk_ = sink_(bytes, count);
    } catch (...) {
        sinkOk_ = false; // nothing may unwind through the library
    }
}

void Formatter::startDoc()
{
    std::lock_guard<std::mutex> lock(libraryLock);
    if (FCStartDoc(&job_) != 1) {
        FCEndDoc(&job_);
        throw Error("the formatter refused the document (out of memory?)");
    }
    docOpen_ = true;
}

void Formatter::startPage()
{
    startPage(settings_);
}

void Formatter::startPage(const JobSettings &job)
{
    if (!docOpen_)
        throw Error("no document open");
    // Widths are compared after padding, so a page of 2545 pixels may follow one of 2550: both pad
    // to 2560.
    if (job.planes != settings_.planes || paddedWidth(job.width) != paddedWidth(settings_.width))
        throw Error("plane count and width cannot change within a document");
    validate(job);
    // outputRow takes the strip layout and the row limit from settings_, so these must be the
    // settings of the page being started.
    settings_ = job;
    std::lock_guard<std::mutex> lock(libraryLock);
    fillJob(job);
    if (FCStartPage(&job_) != 1)
        throw Error("the formatter could not start the page (out of memory?)");
    pageOpen_ = true;
    // With -1 the first row may be 0, and outputRow refuses negative rows, which makes its cast to
    // unsigned harmless.
    lastRow_ = -1;
}

bool Formatter::outputRow(int32_t y, uint8_t *strip)
{
    if (!pageOpen_)
        throw Error("no page open");
    if (y <= lastRow_)
        throw Error("row " + std::to_string(y) + " out of order");
    if (uint32_t(y) >= maxPageRows(settings_))
        throw Error("row " + std::to_string(y) + " is beyond the longest page (" +
                    std::to_string(maxPageRows(settings_)) + " rows with this top offset)");
    const ByteRange range = inkRange(strip, settings_.planes, bytesPerPlaneRow(settings_));
    // A blank row makes no library call and leaves lastRow_ alone; the gap shows in the row number
    // of the next strip that has ink.
    if (range.empty())
        return false;
    lastRow_ = y;
    std::lock_guard<std::mutex> lock(libraryLock);
    FCOutputStrip(&job_, strip, y, range.begin, range.end);
    ++rowsPassed_;
    return true;
}

void Formatter::outputPage(const PlaneSet &page)
{
    // Tested before startPage, so a mismatch leaves no page open.
    if (page.planes != settings_.planes || page.bytesPerRow != bytesPerPlaneRow(settings_))
        throw Error("page planes do not match the job");
    startPage();
    std::vector<uint8_t> strip(size_t(page.planes) * page.bytesPerRow);
    for (uint32_t y = 0; y < page.rows; ++y) {
        page.copyStrip(y, strip.data());
        outputRow(int32_t(y), strip.data());
    }
    endPage();
}

void Formatter::endPage()
{
    std::lock_guard<std::mutex> lock(libraryLock);
    FCEndPage(&job_);
    pageOpen_ = false;
}

void Formatter::endDoc()
{
    {
        std::lock_guard<std::mutex> lock(libraryLock);
        FCEndDoc(&job_);
    }
    docOpen_ = pageOpen_ = false;
    if (!sinkOk_)
        throw Error("write error");
}

InkReport Formatter::takeInkUsage()
{
    InkUsage usage{};
    {
        std::lock_guard<std::mutex> lock(libraryLock);
        FCGetInkUsage(&job_, &usage);
    }
    InkReport report;
    report.planes = settings_.planes;
    for (int p = 0; p < 6; ++p)
        report.dots[p] = usage.dots[p];
    return report;
}

int Formatter::passes() const
{
    // passMode is an exponent: 0 means one pass, 2 means four. fillJob does not set it.
    return 1 << job_.passMode;
}

void Formatter::ejectPage()
{
    // The lock covers recordCallback and the command together, so no other document can start in
    // between and become the latest.
    std::lock_guard<std::mutex> lock(libraryLock);
    recordCallback();
    FCEjectPage(&job_);
}

void Formatter::installCartridge()
{
    std::lock_guard<std::mutex> lock(libraryLock);
    recordCallback();
    FCInstallCartridge(&job_);
}

void Formatter::sendCartridgeHome()
{
    std::lock_guard<std::mutex> lock(libraryLock);
    recordCallback();
    FCSendCartridgeHome(&job_);
}

std::vector<uint8_t> formatPages(const JobSettings &job, const std::vector<PlaneSet> &pages,
                                 InkReport *ink)
{
    // Declared before f and so destroyed after it, because the sink refers to it and f's
    // destructor calls the library once more. If insert runs out of memory, deliver catches the
    // exception and endDoc throws Error.
    std::vector<uint8_t> out;
    Formatter f(job, [&out](const uint8_t *b, size_t n) {
        out.insert(out.end(), b, b + n);
        return true;
    });
    f.startDoc();
    InkReport total;
    total.planes = job.planes;
    for (const PlaneSet &page : pages) {
        f.outputPage(page);
        // Read after each page and summed, so the total is right only while each report covers
        // just the dots since the previous one.
        const InkReport r = f.takeInkUsage();
        for (int p = 0; p < 6; ++p)
            total.dots[p] += r.dots[p];
    }
    f.endDoc();
    if (ink)
        *ink = total;
    return out;
}

} // namespace fchost
