// fc_bench - the formatter on generated full pages through the public API,
// beside two baselines measured in the same run: the memcpy floor (as many
// bytes as the page's raster reads, once per pass, plus the stream it
// writes) and the per-dot reference composer.  After the benchmarks a table
// prints every result as a ratio to both.
#include "fc.h"
#include "fcstate.h"
#include "fctesthooks.h"
#include "pages.h"

#include "bench_main.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace fc;

namespace {

// --- what is measured ------------------------------------------------------------

struct Config {
    PageSpec spec;
    uint8_t passClass; // with quality 2: 0, 1, 2 = one, two, four passes
    // Always 1 << passClass as configs() fills it; formatPages checks it against what the
    // formatter really chose.
    int passes;

    // The name is also the key of streamBytesOf and, with the variant added, of the reporter's
    // times, so two configurations must not share one. Four planes at quality 2 in two passes
    // start with "p4/mode2/pass2/"; quality 4 gives mode3. The page size is left out because the
    // quality implies it.
    std::string name() const
    {
        char text[64];
        std::snprintf(text, sizeof text, "p%d/mode%d/pass%d/%s", spec.planes,
                      spec.quality == 4 ? 3 : 2, passes, inkName(spec.ink));
        return text;
    }
};

enum class Variant { fast, sse2, portable, reference, floor };

const char *variantName(Variant v)
{
    switch (v) {
    case Variant::fast: return "fast";
    case Variant::sse2: return "sse2";
    case Variant::portable: return "portable";
    case Variant::reference: return "reference";
    case Variant::floor: return "floor";
    }
    return "?";
}

// Builds 5 inks x 4 plane counts x (3 letter + 2 A4) = 100 configurations. Those that differ only
// in passes stand next to each other, which lets pageFor reuse its one page. The zero planes and
// the solid ink of the two templates are overwritten in every copy.
std::vector<Config> configs()
{
    // US Letter in data mode 2, A4 in data mode 3, both 600 rows an inch.
    const PageSpec letter{0, 2, 5104, 6600, Ink::solid};
    const PageSpec a4{0, 4, 4960, 7016, Ink::solid};
    std::vector<Config> all;
    for (Ink ink : {Ink::solid, Ink::random50, Ink::random5, Ink::blocks, Ink::text})
        for (uint8_t planes : {1, 3, 4, 6}) {
            for (int passClass = 0; passClass < 3; ++passClass) {
                PageSpec s = letter;
                s.planes = planes;
                s.ink = ink;
                // Pass classes 0, 1 and 2 become 1, 2 and 4 passes.
                all.push_back({s, static_cast<uint8_t>(passClass), 1 << passClass});
            }
            for (int passClass = 0; passClass < 2; ++passClass) {
                PageSpec s = a4;
                s.planes = planes;
                s.ink = ink;
                all.push_back({s, static_cast<uint8_t>(passClass), 1 << passClass});
            }
        }
    return all;
}

// --- pages and the formatter ---------------------------------------------------------

// The page of the benchmarks now running; configurations are registered
// page by page, so each page is generated once.
Page &pageFor(const PageSpec &spec)
{
    // Only one page is held, so a reference from here is valid until a call with a different spec
    // replaces it.
    static std::unique_ptr<Page> current;
    if (!current || !(current->spec == spec))
        current = std::make_unique<Page>(makePage(spec));
    return *current;
}

// A running total that is never reset; users take the difference between two readings.
uint64_t bytesWritten = 0;

// Counts the stream and drops it, so no output cost enters the formatter's time.
int32_t FC_CALLBACK countBytes(uint32_t, const uint8_t *, uint32_t count)
{
    bytesWritten += count;
    return 0;
}

// Holds one job from FCStartDoc to FCEndDoc and can format any number of pages in between.
class Formatter {
  public:
    explicit Formatter(const Config &c)
    {
        job_.writeProc = countBytes;
        job_.pixelWidth = c.spec.width;
        job_.planeCount = c.spec.planes;
        job_.qualityLevel = c.spec.quality;
        job_.passClass = c.passClass;
        job_.leftOffset = 100;
        ok_ = FCStartDoc(&job_) == 1;
    }
    ~Formatter() { FCEndDoc(&job_); }
    // A copy would end the same job a second time in its destructor.
    Formatter(const Formatter &) = delete;
    Formatter &operator=(const Formatter &) = delete;

    bool ok() const { return ok_; }
    // passMode is an exponent, so 2 means 4 passes. It is settled by formatting, so call format
    // first.
    int passes() const { return 1 << job_.passMode; }

    void format(Page &page)
    {
        FCStartPage(&job_);
        const int32_t bytesPerRow = page.spec.bytesPerRow();
        // Rows go in one at a time from the top, each as a strip of its own.
        for (int32_t row = 0; row < page.spec.rows; ++row)
            FCOutputStrip(&job_, page.strip(row), row, 0, bytesPerRow);
        FCEndPage(&job_);
    }

  private:
    FCJob job_{};
    bool ok_ = false;
};

// Stream bytes of one page, by configuration.
std::map<std::string, uint64_t> streamBytesOf;

uint64_t streamBytes(const Config &c)
{
    // The size is usually known from a formatPages run; a filter that leaves only the floor makes
    // this format one page to find it.
    const auto known = streamBytesOf.find(c.name());
    if (known != streamBytesOf.end())
        return known->second;
    Formatter f(c);
    const uint64_t before = bytesWritten;
    f.format(pageFor(c.spec));
    return streamBytesOf[c.name()] = bytesWritten - before;
}

// The composer and row copy of a variant: processors without AVX2 store
// rows with the portable copy.
struct Kernels {
    ComposeFn composer;
    RowCopyFn rowCopy;
};

// The hooks take no job, so the choice holds for every Formatter until it is changed. That is why
// formatPages puts the fast pair back on each way out.
void useKernels(Kernels k)
{
    fcTestUseComposer(k.composer);
    fcTestUseRowCopy(k.rowCopy);
}

void formatPages(benchmark::State &state, const Config &c, Kernels kernels)
{
    Page &page = pageFor(c.spec);
    Formatter f(c);
    useKernels(kernels);
    if (f.ok())
        f.format(page); // warms the caches and sets the pass mode
    // Checked after the warm-up page because the pass count is not known earlier. A different
    // count would file the time under the wrong name.
    if (!f.ok() || f.passes() != c.passes) {
        useKernels({composeSwathFast, copyRowFast});
        state.SkipWithError("the formatter refused the job");
        return;
    }
    // Read after the warm-up, so that page is not counted in the average below.
    const uint64_t before = bytesWritten;
    for (auto _ : state)
        f.format(page);
    useKernels({composeSwathFast, copyRowFast});
    // Each iteration writes one page, so the bytes divided by the iterations give the stream of a
    // page.
    if (state.iterations() > 0)
        streamBytesOf[c.name()] = (bytesWritten - before) / state.iterations();
    // The raster counts once per page, however many passes read it, which keeps the rates of
    // different pass counts comparable.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(c.spec.rasterBytes()));
    state.counters["pages"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The floor: memcpy of the raster once per pass and of the stream, from the
// page itself into a buffer of its size.
void copyFloor(benchmark::State &state, const Config &c)
{
    Page &page = pageFor(c.spec);
    // This may call pageFor again, but with the same spec, so the page reference above stays
    // valid.
    const uint64_t stream = streamBytes(c);
    const size_t pageBytes = page.raster.size();
    // Filling the buffer touches its memory before the clock starts.
    std::vector<uint8_t> target(pageBytes, 1);
    const uint8_t *source = page.raster.data();
    for (auto _ : state) {
        for (int pass = 0; pass < c.passes; ++pass)
            std::memcpy(target.data(), source, pageBytes);
        // The stream may be longer than the page, so it is copied in pieces no larger than both
        // buffers: with a page of 100 bytes, a stream of 250 goes as 100, 100 and 50.
        for (uint64_t left = stream; left > 0;) {
            const size_t n = left < pageBytes ? static_cast<size_t>(left) : pageBytes;
            std::memcpy(target.data(), source, n);
            left -= n;
        }
        // Without these two the compiler could drop copies whose result nobody reads.
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(c.spec.rasterBytes()));
}

Kernels kernelsOf(Variant v)
{
    switch (v) {
    case Variant::sse2: return {composeSwathSse2, copyRowPortable};
    case Variant::portable: return {composeSwathPortable, copyRowPortable};
    // The reference keeps the fast row copy, so its speed-up measures the composer alone.
    case Variant::reference: return {composeSwathReference, copyRowFast};
    default: return {composeSwathFast, copyRowFast};
    }
}

void registerAll(const std::vector<Config> &all)
{
    for (const Config &c : all) {
        // The floor comes last, so in an unfiltered run the stream size is already known. Dense
        // inks get five benchmarks and the others three, 380 in all.
        for (Variant v : {Variant::fast, Variant::sse2, Variant::portable, Variant::reference,
                          Variant::floor}) {
            // The SSE2 and 64-bit paths, for processors without AVX2 and
            // builds without SSE2, on the two dense inks only.
            const bool dense = c.spec.ink == Ink::solid || c.spec.ink == Ink::random50;
            if ((v == Variant::sse2 || v == Variant::portable) && !dense)
                continue;
            const std::string name = c.name() + "/" + variantName(v);
            benchmark::internal::Benchmark *b =
                v == Variant::floor
                    ? benchmark::RegisterBenchmark(name.c_str(), copyFloor, c)
                    : benchmark::RegisterBenchmark(name.c_str(), formatPages, c, kernelsOf(v));
            // Wall time, matching the real time that FastestReporter divides by the iterations.
            b->Unit(benchmark::kMillisecond)->UseRealTime();
            if (v == Variant::reference) // slow and far from the others: one page is enough
                b->Iterations(1)->Repetitions(1);
        }
    }
}

// --- the table ---------------------------------------------------------------------------

using TableReporter = FastestReporter;

double secondsOf(const TableReporter &r, const Config &c, Variant v)
{
    // The reporter files times under the function name alone, without the suffixes Google
    // Benchmark adds for time type or iterations, so this key matches exactly. A benchmark that
    // was filtered out or skipped gives 0.0.
    const auto it = r.seconds.find(c.name() + "/" + variantName(v));
    return it == r.seconds.end() ? 0.0 : it->second;
}

void printTable(const TableReporter &r, const std::vector<Config> &all)
{
    std::printf("\n| job | ink (dots) | ms/page | pages/s | raster MB/s | floor ms | x floor "
                "| SSE2 x floor | portable x floor | per-dot ms | speed-up |\n");
    std::printf("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    int overFloor = 0, measured = 0;
    double denseSpeedup = 0.0;
    for (const Config &c : all) {
        const double fast = secondsOf(r, c, Variant::fast);
        // Every column is built on the fast time, so a configuration without one gets no row.
        if (fast == 0.0)
            continue;
        const double floor = secondsOf(r, c, Variant::floor);
        const double sse2 = secondsOf(r, c, Variant::sse2);
        const double portable = secondsOf(r, c, Variant::portable);
        const double reference = secondsOf(r, c, Variant::reference);
        // Needed for the ink share; the page is generated again if another has replaced it since.
        const Page &page = pageFor(c.spec);
        // A dash stays in each column whose benchmark did not run.
        char floorText[32] = "-", ratio[32] = "-", portableRatio[32] = "-", sse2Ratio[32] = "-",
             refText[32] = "-", speedup[32] = "-";
        if (floor > 0) {
            std::snprintf(floorText, sizeof floorText, "%.2f", floor * 1e3);
            // A fast time of 6 ms over a floor of 3 ms prints 2.00.
            std::snprintf(ratio, sizeof ratio, "%.2f", fast / floor);
            ++measured;
            // Adds 1 when the ratio is above 3; exactly 3.0 still holds.
            overFloor += fast / floor > 3.0;
            if (sse2 > 0)
                std::snprintf(sse2Ratio, sizeof sse2Ratio, "%.2f", sse2 / floor);
            if (portable > 0)
                std::snprintf(portableRatio, sizeof portableRatio, "%.2f", portable / floor);
        }
        if (reference > 0) {
            std::snprintf(refText, sizeof refText, "%.1f", reference * 1e3);
            // A reference of 500 ms against 20 ms gives 25.0.
            std::snprintf(speedup, sizeof speedup, "%.1f", reference / fast);
            // Picks the single configuration the first target is about. If it was not measured,
            // denseSpeedup stays 0 and the target prints as not holding.
            if (c.spec.ink == Ink::solid && c.spec.planes == 4 && c.passes == 1 &&
                c.spec.quality == 2)
                denseSpeedup = reference / fast;
        }
        std::printf("| %s | %s (%.1f %%) | %.2f | %.0f | %.0f | %s | %s | %s | %s | %s | %s |\n",
                    c.name().c_str(), inkName(c.spec.ink), 100.0 * page.inkShare, fast * 1e3,
                    1.0 / fast, static_cast<double>(c.spec.rasterBytes()) / fast / 1e6, floorText,
                    ratio, sse2Ratio, portableRatio, refText, speedup);
    }
    std::printf("\nTargets: dense colour, one pass, 4 planes: %.1fx the per-dot composer "
                "(target 10x): %s\n",
                denseSpeedup, denseSpeedup >= 10.0 ? "holds" : "does not hold");
    // Only configurations with a floor count: 100 measured with 4 over the limit print 96 of 100.
    std::printf("Targets: formatter within 3x the memcpy floor: %d of %d configurations "
                "hold\n",
                measured - overFloor, measured);
}

} // namespace

bool bench::takeOptions(int &, char **)
{
    // This program has no options of its own, so the arguments go to Google Benchmark untouched.
    return true;
}

namespace {
std::vector<Config> all; // what registerBenchmarks registered
} // namespace

bool bench::registerBenchmarks()
{
    // Kept beyond this call because summarise needs the same list to look the results up by name.
    all = configs();
    registerAll(all);
    return true;
}

void bench::summarise(FastestReporter &fastest)
{
    printTable(fastest, all);
}
