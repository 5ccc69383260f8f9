// The formatter's nine entry points driven by arbitrary bytes.
//
// The input is read as a sequence of calls on two job records: every entry
// point, fields of the records changed between calls, rows and byte ranges
// inside and outside the calling contract, null pointers and failed
// allocations.  The write callback parses every command it receives with the
// project's decoder and stops the run on a malformed one.  A page that stays
// inside the contract from FCStartPage to FCEndPage is rebuilt from its
// commands and compared with the strips it was given: every dot within the
// host's ranges laid exactly once, and nothing else.  Every swath is composed
// by each block composer (AVX2, SSE2, 64-bit words) over a soiled data area
// and compared with the per-dot reference composer, whose swath is sent.
#include "fc.h"
#include "fc_limits.h"
#include "fcdecode.h"
#include "fcstate.h"
#include "fctest_swath.h"
#include "fctesthooks.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace fc;

namespace {

constexpr int kJobs = 2;
constexpr int kMaxCalls = 3000;
// Pages are rebuilt only while they stay this small (a checker limit, not
// the library's).
constexpr int32_t kCheckedRows = 3000;
constexpr int kCheckedBits = 4096;

[[noreturn]] void fail(const char *what, int job = -1)
{
    std::fprintf(stderr, "api fuzzer: %s (job %d)\n", what, job);
    std::abort();
}

enum class Caller { None, Silent, Page, Control };

// What one job record has been through, as the host sees it.
struct JobModel {
    FCJob *job = nullptr;
    bool pageOpen = false;
    bool checked = false; // the open page is inside the contract so far
    int32_t lastRow = -1;
    int planes = 0;
    int bytesPerRow = 0;
    uint16_t top = 0;
    uint16_t left = 0;
    uint32_t rightEdge = 0;      // leftOffset plus the printer columns the page spans
    std::vector<uint8_t> stream; // the open page's commands
    std::vector<std::vector<uint8_t>> planeBits; // expected dots, one byte per dot
};

JobModel models[kJobs];
int current = -1; // the job whose entry point is running
// Pages rebuilt and dots compared, printed at exit when FC_FUZZ_STATS is set.
uint64_t pagesChecked = 0;
uint64_t dotsChecked = 0;
WriteProc recordedProc = nullptr; // the library-wide callback, as FCStartDoc records it
Caller caller = Caller::None;
int commandsInCall = 0;
int ejectsInCall = 0;

// A swath of a page past fc.h's column limit may have its column fields
// wrapped; the record is otherwise whole.
bool wrappedColumnsDocumented(const JobModel &m, const uint8_t *bytes, uint32_t count)
{
    if (count < 26 || bytes[2] != 0x04 || static_cast<uint32_t>(bytes[3] << 8 | bytes[4]) != count)
        return false;
    return m.rightEdge >= 65536;
}

int32_t FC_CALLBACK checkCommand(uint32_t cookie, const uint8_t *bytes, uint32_t count)
{
    if (current < 0 || caller == Caller::None)
        fail("command outside any entry point");
    if (caller == Caller::Silent)
        fail("command from an entry point that sends nothing", current);
    JobModel &m = models[current];
    if (cookie != m.job->writeCookie)
        fail("command carries another cookie", current);
    if (bytes == nullptr || count == 0 || count > 65535)
        fail("empty or oversized command", current);
    const fcdecode::Parsed parsed = fcdecode::parse(std::span<const uint8_t>(bytes, count));
    if ((!parsed.ok() || parsed.commands.size() != 1 || parsed.commands[0].length != count) &&
        !wrappedColumnsDocumented(m, bytes, count)) {
        std::fprintf(stderr, "%u bytes:", count);
        for (uint32_t i = 0; i < count && i < 32; ++i)
            std::fprintf(stderr, " %02X", bytes[i]);
        std::fprintf(stderr, "\n%s\n", parsed.ok() ? "" : parsed.error->what());
        fail("malformed command", current);
    }
    ++commandsInCall;
    if (count == 4 && bytes[2] == 0x07 && bytes[3] == 'e')
        ++ejectsInCall;
    if (caller == Caller::Page && m.pageOpen)
        m.stream.insert(m.stream.end(), bytes, bytes + count);
    return static_cast<int32_t>(count);
}

bool settingsAccepted(const FCJob *job)
{
    const uint16_t widest = FCMaxPixelWidth(job->planeCount, job->qualityLevel);
    return job->pixelWidth != 0 && job->pixelWidth % 16 == 0 && widest != 0 &&
           job->pixelWidth <= widest;
}

int16_t wrap16(int32_t v)
{
    return static_cast<int16_t>(static_cast<uint16_t>(v));
}

int16_t clampBound(int32_t bound, int bytesPerRow)
{
    const int16_t v = wrap16(bound);
    return v < 0 ? 0 : v > bytesPerRow ? static_cast<int16_t>(bytesPerRow) : v;
}

// Widths worth trying: small pages, the widest in each mode and just past.
uint16_t pickWidth(FuzzedDataProvider &in)
{
    static const uint16_t widths[] = {16,   32,   48,    64,    80,    96,   128,  160,
                                      256,  0,    8,     24,    5100,  5440, 5456, 5472,
                                      9344, 9360, 10896, 10912, 65520, 65535};
    if (in.ConsumeBool())
        return widths[in.ConsumeIntegralInRange<size_t>(0, 8)];
    if (in.ConsumeBool())
        return in.PickValueInArray(widths);
    return in.ConsumeIntegral<uint16_t>();
}

uint8_t pickPlanes(FuzzedDataProvider &in)
{
    static const uint8_t planes[] = {1, 3, 4, 6, 0, 2, 5, 7, 255};
    return in.ConsumeBool() ? planes[in.ConsumeIntegralInRange<size_t>(0, 3)]
                            : in.PickValueInArray(planes);
}

void startDoc(int j)
{
    JobModel &m = models[j];
    const bool accepted = settingsAccepted(m.job);
    caller = Caller::Silent;
    recordedProc = m.job->writeProc;
    const int16_t result = FCStartDoc(m.job);
    if (result == 1 && !accepted)
        fail("FCStartDoc took settings it documents as refused", j);
    if (m.job->state == nullptr && result == 1)
        fail("FCStartDoc succeeded without a state", j);
    m.pageOpen = false;
    // The write callback is library-wide: a null one loses every open page's
    // commands.
    if (recordedProc == nullptr)
        for (auto &other : models)
            other.checked = false;
}

void startPage(int j)
{
    JobModel &m = models[j];
    const bool hadState = m.job->state != nullptr;
    const bool accepted = settingsAccepted(m.job);
    caller = Caller::Page;
    m.stream.clear();
    m.pageOpen = true; // collect the page-start commands
    const int16_t result = FCStartPage(m.job);
    m.pageOpen = result == 1;
    if (result == 1 && (!hadState || !accepted))
        fail("FCStartPage took a page it documents as refused", j);
    if (result != 1) {
        if (commandsInCall != 0)
            fail("a refused FCStartPage sent commands", j);
        m.checked = false;
        return;
    }
    const FCState *s = fcState(m.job);
    m.lastRow = -1;
    m.planes = s->sizedPlaneCount;
    m.bytesPerRow = s->bytesPerRow;
    m.top = m.job->topOffset;
    m.left = m.job->leftOffset;
    m.rightEdge = m.left + FCPageSpanColumns(s->sizedPlaneCount, m.job->qualityLevel,
                                             s->sizedPixelWidth, m.job->feedFlag);
    m.checked = m.top < 32768 - kCheckedRows && m.rightEdge < 65536 &&
                8 * m.bytesPerRow <= kCheckedBits && recordedProc != nullptr;
    m.planeBits.assign(static_cast<size_t>(m.planes), {});
}

// The expected dots of an accepted strip: the bits inside [begin, end).
void expectStrip(JobModel &m, const uint8_t *strip, int32_t row, int16_t begin, int16_t end)
{
    if (!m.checked)
        return;
    if (row >= kCheckedRows) {
        m.checked = false;
        return;
    }
    const size_t bits = 8u * static_cast<size_t>(m.bytesPerRow);
    for (int p = 0; p < m.planes; ++p) {
        auto &plane = m.planeBits[static_cast<size_t>(p)];
        plane.resize(bits * static_cast<size_t>(row + 1), 0);
        const uint8_t *src = strip + static_cast<size_t>(p) * m.bytesPerRow;
        for (int i = begin; i < end; ++i)
            for (int b = 0; b < 8; ++b)
                if (src[i] & (0x80 >> b))
                    plane[bits * row + 8u * i + b] = 1;
    }
}

void outputStrip(int j, FuzzedDataProvider &in)
{
    JobModel &m = models[j];
    const FCState *s = static_cast<const FCState *>(m.job->state);
    // The strip as the library will read it: its own copy of the geometry.
    const size_t stripBytes = s != nullptr ? static_cast<size_t>(s->sizedPlaneCount) *
                                                 static_cast<uint16_t>(s->bytesPerRow)
                                           : 0;
    int32_t row;
    switch (in.ConsumeIntegralInRange<int>(0, 9)) {
    case 0: row = m.lastRow; break;
    case 1: row = m.lastRow + in.ConsumeIntegralInRange<int32_t>(2, 130); break;
    case 2: row = m.lastRow + in.ConsumeIntegralInRange<int32_t>(120, 40000); break;
    case 3: row = in.ConsumeIntegral<int32_t>(); break;
    case 4: row = FC_MAX_ROW - in.ConsumeIntegralInRange<int32_t>(0, 2); break;
    case 5: row = FC_MAX_ROW + in.ConsumeIntegralInRange<int32_t>(1, 65536); break;
    case 6: row = -in.ConsumeIntegralInRange<int32_t>(1, 3); break;
    default: row = m.lastRow + 1; break;
    }
    const int bpr = s != nullptr ? s->bytesPerRow : 0;
    int32_t begin = 0;
    int32_t end = bpr;
    if (in.ConsumeBool()) {
        begin = in.ConsumeIntegralInRange<int32_t>(-2, bpr + 2);
        end = in.ConsumeIntegralInRange<int32_t>(-2, bpr + 2);
    } else if (in.ConsumeBool()) {
        begin = in.ConsumeIntegral<int32_t>();
        end = in.ConsumeIntegral<int32_t>();
    }
    const bool nullStrip = in.ConsumeIntegralInRange<int>(0, 15) == 0;
    std::unique_ptr<uint8_t[]> strip(stripBytes > 0 ? new uint8_t[stripBytes] : nullptr);
    const uint8_t fill = in.ConsumeIntegral<uint8_t>();
    uint32_t seed = in.ConsumeIntegral<uint32_t>();
    for (size_t i = 0; i < stripBytes; ++i) {
        seed = seed * 1664525u + 1013904223u;
        strip[i] = fill == 0 ? 0 : fill == 255 ? 0xFF : static_cast<uint8_t>((seed >> 24) & fill);
    }
    uint8_t *passed = nullStrip ? nullptr : strip.get();

    const int16_t b = clampBound(begin, bpr);
    const int16_t e = clampBound(end, bpr);
    const bool accepted = m.pageOpen && row >= 0 && row <= FC_MAX_ROW && row > m.lastRow &&
                          (passed != nullptr || b >= e);
    if (accepted && passed != nullptr)
        expectStrip(m, passed, row, b, e);
    caller = Caller::Page;
    if (FCOutputStrip(m.job, passed, row, begin, end) != 0)
        fail("FCOutputStrip returned non-zero", j);
    if (accepted)
        m.lastRow = row;
}

// Rebuild a checked page from its commands: each expected dot fired once,
// nothing else fired.  Six planes are compared per ink pair (planes k and
// k + 3 share their rows and columns), since a swath record does not say
// which colour group it covers.
void checkPage(int j)
{
    JobModel &m = models[j];
    const fcdecode::Parsed parsed = fcdecode::parse(m.stream);
    if (!parsed.ok())
        fail("page stream does not parse", j);
    fcdecode::Geometry g;
    g.planes = m.planes;
    g.top = m.top;
    g.left = m.left;
    g.maxDotsPerPlane = size_t{1} << 24;
    const fcdecode::Reconstruction r = fcdecode::reconstruct(parsed.commands, g);
    if (!r.ok() || r.pages.size() != 1)
        fail("page cannot be rebuilt", j);
    const fcdecode::Page &page = r.pages[0];
    ++pagesChecked;
    const int bits = 8 * m.bytesPerRow;
    const int rows =
        m.planeBits.empty() ? 0 : static_cast<int>(m.planeBits[0].size() / (bits ? bits : 1));
    for (int p = 0; p < m.planes; ++p)
        if (page.offPage[static_cast<size_t>(p)] != 0)
            fail("dot laid outside the page", j);
    const int pairs = m.planes == 6 ? 3 : m.planes;
    const int stride = m.planes == 6 ? 3 : 0;
    const int w = std::max(bits, page.width);
    const int h = std::max(rows, page.height);
    for (int p = 0; p < pairs; ++p)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int want = 0;
                int got = 0;
                for (int q = p; q < m.planes; q += stride ? stride : m.planes) {
                    if (x < bits && y < rows)
                        want +=
                            m.planeBits[static_cast<size_t>(q)][static_cast<size_t>(y) * bits + x];
                    if (x < page.width && y < page.height)
                        got += page.planes[static_cast<size_t>(q)].at(x, y);
                }
                dotsChecked += static_cast<uint64_t>(want);
                if (want != got) {
                    std::fprintf(stderr, "plane %d row %d bit %d: want %d, fired %d\n", p, y, x,
                                 want, got);
                    fail(got < want ? "dot lost" : "dot laid twice or not asked for", j);
                }
            }
}

void endPage(int j)
{
    JobModel &m = models[j];
    const bool hadState = m.job->state != nullptr;
    const bool wasOpen = m.pageOpen;
    caller = Caller::Page;
    FCEndPage(m.job);
    if (hadState && recordedProc != nullptr && ejectsInCall != 1)
        fail("FCEndPage did not send exactly one eject", j);
    if (wasOpen && m.checked)
        checkPage(j);
    m.pageOpen = false;
    m.checked = false;
}

void getInkUsage(int j, FuzzedDataProvider &in)
{
    JobModel &m = models[j];
    const bool nullJob = in.ConsumeIntegralInRange<int>(0, 7) == 0;
    InkUsage usage;
    std::memset(&usage, 0xA5, sizeof usage);
    caller = Caller::Silent;
    if (in.ConsumeIntegralInRange<int>(0, 7) == 0) {
        FCGetInkUsage(nullJob ? nullptr : m.job, nullptr);
        return;
    }
    FCGetInkUsage(nullJob ? nullptr : m.job, &usage);
    const uint8_t planes = m.job->planeCount;
    if (nullJob || m.job->state == nullptr) {
        for (uint32_t d : usage.dots)
            if (d != 0)
                fail("ink usage of no document is not zero", j);
    } else if (planes == 1 || planes == 3 || planes == 4 || planes == 6) {
        for (int k = planes; k < 6; ++k)
            if (usage.dots[k] != 0)
                fail("ink counter beyond the plane count", j);
    } else {
        for (uint32_t d : usage.dots)
            if (d != 0xA5A5A5A5u)
                fail("ink usage written for an unsupported plane count", j);
    }
}

void changeField(int j, FuzzedDataProvider &in)
{
    JobModel &m = models[j];
    FCJob *job = m.job;
    switch (in.ConsumeIntegralInRange<int>(0, 10)) {
    case 0: job->pixelWidth = pickWidth(in); break;
    case 1: job->planeCount = pickPlanes(in); break;
    case 2: job->qualityLevel = in.PickValueInArray<uint8_t>({0, 2, 4, 1, 3, 5, 255}); break;
    case 3: job->passClass = in.ConsumeIntegralInRange<uint8_t>(0, 7); break;
    case 4: job->feedFlag = in.ConsumeIntegral<uint8_t>(); break;
    case 5:
        job->topOffset = in.ConsumeBool() ? in.ConsumeIntegralInRange<uint16_t>(0, 300)
                                          : in.ConsumeIntegral<uint16_t>();
        break;
    case 6:
        job->leftOffset = in.ConsumeBool() ? in.ConsumeIntegralInRange<uint16_t>(0, 300)
                                           : in.ConsumeIntegral<uint16_t>();
        break;
    case 7: job->writeCookie = in.ConsumeIntegral<uint32_t>(); break;
    case 8:
        job->writeProc = in.ConsumeIntegralInRange<int>(0, 3) == 0 ? nullptr : checkCommand;
        break;
    case 9: // the library's own output field, overwritten by a careless host
        job->passMode = in.ConsumeIntegral<uint8_t>();
        m.checked = false;
        break;
    default: in.ConsumeData(job->hostBytes18, in.ConsumeIntegralInRange<size_t>(0, 11)); break;
    }
}

void controlCommand(int j, int which, bool nullJob)
{
    JobModel &m = models[j];
    caller = Caller::Control;
    FCJob *job = nullJob ? nullptr : m.job;
    switch (which) {
    case 0: FCEjectPage(job); break;
    case 1: FCInstallCartridge(job); break;
    default: FCSendCartridgeHome(job); break;
    }
    const int want = nullJob || recordedProc == nullptr ? 0 : 1;
    if (commandsInCall != want)
        fail("a control entry point did not send exactly its command", j);
}

void nullJobCall(FuzzedDataProvider &in)
{
    caller = Caller::Silent;
    uint8_t strip[4] = {};
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
        if (FCStartDoc(nullptr) != 0)
            fail("FCStartDoc(null) succeeded");
        break;
    case 1:
        if (FCStartPage(nullptr) != 0)
            fail("FCStartPage(null) succeeded");
        break;
    case 2: FCOutputStrip(nullptr, strip, 0, 0, 4); break;
    default:
        FCEndPage(nullptr);
        FCEndDoc(nullptr);
        break;
    }
}

void runCall(FuzzedDataProvider &in)
{
    const int j = in.ConsumeBool() ? 1 : 0;
    current = j;
    commandsInCall = 0;
    ejectsInCall = 0;
    const int op = in.ConsumeIntegralInRange<int>(0, 15);
    switch (op) {
    case 0: startDoc(j); break;
    case 1: startPage(j); break;
    case 2:
    case 3:
    case 4:
    case 5:
    case 6: outputStrip(j, in); break;
    case 7: endPage(j); break;
    case 8:
        caller = Caller::Silent;
        FCEndDoc(models[j].job);
        if (models[j].job->state != nullptr)
            fail("FCEndDoc left a state", j);
        models[j].pageOpen = false;
        models[j].checked = false;
        break;
    case 9: getInkUsage(j, in); break;
    case 10: controlCommand(j, in.ConsumeIntegralInRange<int>(0, 2), in.ConsumeBool()); break;
    case 11:
    case 12: changeField(j, in); break;
    case 13: nullJobCall(in); break;
    case 14: fcTestFailAllocation(in.ConsumeIntegralInRange<int>(0, 12)); break;
    default: // a whole well-formed page in one step, to reach deep pages quickly
        startPage(j);
        for (int n = in.ConsumeIntegralInRange<int>(0, 200); n > 0 && in.remaining_bytes() > 0;
             --n) {
            commandsInCall = 0;
            outputStrip(j, in);
        }
        commandsInCall = 0;
        ejectsInCall = 0;
        endPage(j);
        break;
    }
    caller = Caller::None;
    current = -1;
}

// --- the composers compared ----------------------------------------------------

struct Candidate {
    const char *name;
    ComposeFn compose;
};
const Candidate candidates[] = {
    {"the kernel table's choice", composeSwathFast},
    {"SSE2", composeSwathSse2},
    {"64-bit word", composeSwathPortable},
};

// Each block composer over a data area soiled with a pattern, then the
// reference over it, which leaves its own swath to be sent; header fields,
// dot counts, result and record bytes must all agree.
uint8_t comparingComposer(FCJob *job, int16_t group)
{
    FCState *s = fcState(job);
    uint8_t *area = s->commandBuffer + fcHeaderBytes;
    const size_t areaBytes = static_cast<size_t>(s->commandBufferSize - fcHeaderBytes);
    uint32_t dotsBefore[fcMaxPlanes];
    std::memcpy(dotsBefore, s->inkDots, sizeof dotsBefore);

    static std::vector<uint8_t> data[std::size(candidates)];
    fctest::SwathResult got[std::size(candidates)];
    for (size_t k = 0; k < std::size(candidates); ++k) {
        std::memcpy(s->inkDots, dotsBefore, sizeof dotsBefore);
        std::memset(area, 0xA5 ^ static_cast<int>(k), areaBytes);
        got[k] = fctest::swathResultOf(s, candidates[k].compose(job, group));
        data[k].assign(area, area + fctest::swathRecordBytes(s));
    }
    std::memcpy(s->inkDots, dotsBefore, sizeof dotsBefore);
    const fctest::SwathResult want = fctest::swathResultOf(s, composeSwathReference(job, group));
    for (size_t k = 0; k < std::size(candidates); ++k) {
        const char *what = nullptr;
        if (!(got[k] == want))
            what = "result, header field or dot count";
        else if (data[k].size() != fctest::swathRecordBytes(s) ||
                 std::memcmp(data[k].data(), area, data[k].size()) != 0)
            what = "record data";
        if (what != nullptr) {
            std::fprintf(stderr, "group %d, left %d, right %d, %u columns: %s differs\n", group,
                         s->swathLeft, s->swathRight, unsigned{s->swathColumns}, what);
            fail((std::string(candidates[k].name) + " composer differs from the reference").c_str(),
                 current);
        }
    }
    return want.result;
}

// Every run starts with no write callback recorded, as a freshly loaded
// library has: a refused FCStartDoc with a null callback records none.
void forgetWriteProc()
{
    FCJob scratch;
    std::memset(&scratch, 0, sizeof scratch);
    caller = Caller::Silent;
    current = -1;
    FCStartDoc(&scratch);
    FCEndDoc(&scratch);
    caller = Caller::None;
    recordedProc = nullptr;
}

} // namespace

void printStats()
{
    std::fprintf(stderr, "api fuzzer: %llu pages rebuilt, %llu dots compared\n",
                 static_cast<unsigned long long>(pagesChecked),
                 static_cast<unsigned long long>(dotsChecked));
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (std::getenv("FC_FUZZ_STATS") != nullptr)
        std::atexit(printStats);
    fcTestUseComposer(comparingComposer);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    fcTestFailAllocation(0);
    forgetWriteProc();
    for (int j = 0; j < kJobs; ++j) {
        models[j] = JobModel{};
        models[j].job = new FCJob;
        std::memset(models[j].job, 0, sizeof(FCJob));
        FCJob *job = models[j].job;
        job->writeCookie = 0xC0DE0000u + static_cast<uint32_t>(j);
        job->writeProc = checkCommand;
        job->planeCount = pickPlanes(in);
        job->pixelWidth = pickWidth(in);
        job->qualityLevel = in.PickValueInArray<uint8_t>({0, 2, 4});
        job->passClass = in.ConsumeIntegralInRange<uint8_t>(0, 5);
        job->topOffset = in.ConsumeIntegralInRange<uint16_t>(0, 200);
        job->leftOffset = in.ConsumeIntegralInRange<uint16_t>(0, 200);
        job->feedFlag = in.ConsumeBool() ? 1 : 0;
    }
    for (int calls = 0; calls < kMaxCalls && in.remaining_bytes() > 0; ++calls)
        runCall(in);
    fcTestFailAllocation(0);
    for (auto &m : models) {
        caller = Caller::Silent;
        current = static_cast<int>(&m - models);
        FCEndDoc(m.job);
        caller = Caller::None;
        delete m.job;
        m = JobModel{};
    }
    current = -1;
    return 0;
}
