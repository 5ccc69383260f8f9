// host_bench - where a page's time goes in fcformat: PNG decode, colour
// separation, halftoning (error diffusion and ordered dither) and the
// formatter itself, each stage on the same generated US Letter photo page.
#include "fchost.h"
#include "halftone_paths.h"

#include "bench_main.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

// Times each stage of turning an RGB page into printer data as its own Google Benchmark case, all
// fed from one synthetic page. The inputs are function-local statics built on first use: photo()
// feeds photoPng(), inkPage() and inkBand(), and each case fetches its input ahead of the timing
// loop so that building it is not measured. registerBenchmarks() names the cases from stages and
// modes, and summarise() looks the times up again under the same strings, so both must go on using
// the same two lists.
constexpr uint32_t pageWidth = 5104, pageRows = 6600;

// The four-plane, quality 2 baseline shared by the halftoning and formatting cases. halftoneMode()
// overwrites planes and quality afterwards, so a new field set here reaches every case.
fchost::JobSettings job(fchost::Halftone halftone)
{
    fchost::JobSettings s;
    s.planes = 4;
    s.quality = 2;
    s.passClass = 0;
    s.width = pageWidth;
    s.halftone = halftone;
    return s;
}

// A photograph stand-in: smooth colour gradients with a few sharp edges.
const fchost::Image &photo()
{
    // Built once and kept until exit, since the other inputs and several cases hold references
    // into it; it takes 101,059,200 bytes.
    static const fchost::Image image = [] {
        fchost::Image img;
        img.width = pageWidth;
        img.height = pageRows;
        img.channels = 3;
        img.pixels.resize(size_t{pageWidth} * pageRows * 3);
        for (uint32_t y = 0; y < pageRows; ++y) {
            uint8_t *row = img.row(y);
            for (uint32_t x = 0; x < pageWidth; ++x) {
                // Blocks of 700 x 900 pixels, every third one along a row or column being an edge
                // block: x = 0 and x = 2100 in the top row qualify, x = 700 and x = 1400 do not.
                // Only the third channel jumps there.
                const bool edge = ((x / 700) + (y / 900)) % 3 == 0;
                row[3 * x] = static_cast<uint8_t>(x * 255 / pageWidth);
                row[3 * x + 1] = static_cast<uint8_t>(y * 255 / pageRows);
                // The largest sum is 5103 + 6599 = 11702, and 11702 / 48 = 243, so the cast never
                // wraps and the gradient stays smooth.
                row[3 * x + 2] = edge ? 40 : static_cast<uint8_t>((x + y) / 48);
            }
        }
        return img;
    }();
    return image;
}

const std::vector<uint8_t> &photoPng()
{
    // writePng() is handed a path, so the encoded page takes a detour through a temporary file.
    // The file is removed once read back, and decode() then works from bytes in memory.
    static const std::vector<uint8_t> bytes = [] {
        const std::filesystem::path path =
            std::filesystem::temp_directory_path() / "fc-bench-photo.png";
        fchost::writePng(path.string(), photo());
        std::vector<uint8_t> data = fchost::readFileBytes(path.string());
        std::filesystem::remove(path);
        return data;
    }();
    return bytes;
}

// Ink rows of the whole page: planes x rows x width.
const std::vector<uint8_t> &inkPage()
{
    static const std::vector<uint8_t> ink = [] {
        std::vector<uint8_t> all(size_t{4} * pageRows * pageWidth);
        for (uint32_t y = 0; y < pageRows; ++y) {
            // Planes lie one after another, each a full page of rows, so plane p, row y starts at
            // (p * 6600 + y) * 5104; plane 1 begins at byte 33,686,400. Readers of inkPage()
            // repeat this formula and must change with it.
            uint8_t *rows[4];
            for (int p = 0; p < 4; ++p)
                rows[p] = all.data() + (static_cast<size_t>(p) * pageRows + y) * pageWidth;
            fchost::separateRow(photo().row(y), 3, pageWidth, 4, rows);
        }
        return all;
    }();
    return ink;
}

void decode(benchmark::State &state)
{
    // Fetched outside the loop, or the first iteration would also pay for painting and encoding
    // the page.
    const std::vector<uint8_t> &png = photoPng();
    for (auto _ : state)
        benchmark::DoNotOptimize(fchost::readImageData(png.data(), png.size(), "photo"));
}

void separate(benchmark::State &state)
{
    // One row for each of the four planes, overwritten for every page row, so the case measures
    // separation without writing out a whole page of ink.
    std::vector<uint8_t> rows(4 * pageWidth);
    uint8_t *ink[4] = {&rows[0], &rows[pageWidth], &rows[2 * pageWidth], &rows[3 * pageWidth]};
    const fchost::Image &img = photo();
    for (auto _ : state) {
        for (uint32_t y = 0; y < pageRows; ++y)
            fchost::separateRow(img.row(y), 3, pageWidth, 4, ink);
        // Nothing reads the ink rows, so this makes the compiler treat the writes as observed and
        // keep them.
        benchmark::ClobberMemory();
    }
}

// Device CMYK (a rasteriser's separation, as CUPS raster carries it): the
// photo's ink amounts, pixel by pixel, through the tone curves and ink limit.
void separateCmyk(benchmark::State &state)
{
    const std::vector<uint8_t> &ink = inkPage();
    std::vector<uint8_t> cmyk(size_t{4} * pageRows * pageWidth);
    // Turns the plane-by-plane page into interleaved pixels before timing starts: plane 3 of pixel
    // x = 2 in row 0 lands at byte 2 * 4 + 3 = 11.
    for (uint32_t y = 0; y < pageRows; ++y)
        for (uint32_t x = 0; x < pageWidth; ++x)
            for (int p = 0; p < 4; ++p)
                cmyk[(size_t(y) * pageWidth + x) * 4 + size_t(p)] =
                    ink[(size_t(p) * pageRows + y) * pageWidth + x];
    std::vector<uint8_t> rows(4 * pageWidth);
    uint8_t *out[4] = {&rows[0], &rows[pageWidth], &rows[2 * pageWidth], &rows[3 * pageWidth]};
    for (auto _ : state) {
        for (uint32_t y = 0; y < pageRows; ++y)
            fchost::separateInkRow(&cmyk[size_t(y) * pageWidth * 4], 4, pageWidth, 4, out);
        benchmark::ClobberMemory();
    }
}

void halftone(benchmark::State &state, fchost::Halftone method)
{
    const std::vector<uint8_t> &ink = inkPage();
    fchost::PageHalftoner halftoner(job(method));
    // Holds the output for a single row, at the size the halftoner itself reports, and is reused
    // down the page.
    std::vector<uint8_t> strip(halftoner.stripBytes());
    for (auto _ : state) {
        // Comes before row 0 of every iteration, because one halftoner serves all of them and each
        // has to begin a new page.
        halftoner.reset();
        for (uint32_t y = 0; y < pageRows; ++y) {
            const uint8_t *rows[4];
            for (int p = 0; p < 4; ++p)
                rows[p] = ink.data() + (static_cast<size_t>(p) * pageRows + y) * pageWidth;
            halftoner.halftoneRow(rows, pageWidth, strip.data());
        }
        benchmark::ClobberMemory();
    }
}

// One halftoning mode: method, plane count and quality, and the kernel set
// (kernels, or the fastest the processor runs).
struct Mode {
    fchost::Halftone method;
    int planes;
    int quality;
    // Null means no kernel set is forced and the name gets no suffix; path is read only when this
    // is set.
    const char *kernels = nullptr;
    fchost::detail::HalftonePath path = fchost::detail::HalftonePath::Portable;
    std::string name() const
    {
        // Gives for example host/halftone/diffusion/p4/q2/avx2, or host/halftone/ordered/p1/q2
        // without kernels. The string is also the key for the result, so two modes must not share
        // one.
        return std::string("host/halftone/") +
               (method == fchost::Halftone::Ordered ? "ordered" : "diffusion") + "/p" +
               std::to_string(planes) + "/q" + std::to_string(quality) +
               (kernels ? std::string("/") + kernels : "");
    }
};

// Ink rows of a band of the photo separated for planeCount planes: the
// band's rows are taken from the whole height and repeated down the page,
// so every plane count sees the same picture without a page of ink each.
constexpr uint32_t bandRows = 256;
const std::vector<uint8_t> &inkBand(int planeCount)
{
    // Map nodes stay where they are when other plane counts are added, so references returned
    // earlier remain valid.
    static std::map<int, std::vector<uint8_t>> bands;
    std::vector<uint8_t> &band = bands[planeCount];
    // An empty vector marks a plane count not asked for yet, as operator[] has just created it.
    if (band.empty()) {
        band.resize(size_t(planeCount) * bandRows * pageWidth);
        for (uint32_t r = 0; r < bandRows; ++r) {
            // Room for six planes, the most that registerBenchmarks() uses; a larger planeCount
            // would run past the array.
            uint8_t *rows[6];
            for (int p = 0; p < planeCount; ++p)
                rows[p] = band.data() + (size_t(p) * bandRows + r) * pageWidth;
            // The step is 6600 / 256 = 25 rows, so the band samples rows 0, 25, 50 up to 6375,
            // inside the page.
            fchost::separateRow(photo().row(r * (pageRows / bandRows)), 3, pageWidth, planeCount,
                                rows);
        }
    }
    return band;
}

void halftoneMode(benchmark::State &state, Mode mode)
{
    const std::vector<uint8_t> &ink = inkBand(mode.planes);
    fchost::JobSettings settings = job(mode.method);
    settings.planes = mode.planes;
    settings.quality = mode.quality;
    // The forced set has to be in place while the halftoner is constructed. The choice is made
    // afresh straight after, so that a forced set does not carry over into the benchmarks that
    // follow.
    if (mode.kernels)
        fchost::detail::forceHalftonePath(mode.path);
    fchost::PageHalftoner halftoner(settings);
    fchost::detail::chooseHalftonePath();
    std::vector<uint8_t> strip(halftoner.stripBytes());
    for (auto _ : state) {
        halftoner.reset();
        for (uint32_t y = 0; y < pageRows; ++y) {
            const uint8_t *rows[6];
            // The row wraps within the band: page row 256 reads band row 0 again, and 6600 rows
            // make 25 full passes and 200 rows more.
            for (int p = 0; p < mode.planes; ++p)
                rows[p] = ink.data() + (size_t(p) * bandRows + y % bandRows) * pageWidth;
            halftoner.halftoneRow(rows, pageWidth, strip.data());
        }
        benchmark::ClobberMemory();
    }
}

void format(benchmark::State &state)
{
    const fchost::JobSettings settings = job(fchost::Halftone::ErrorDiffusion);
    // Halftoned once and kept, because the library may call this function several times while it
    // settles on an iteration count.
    static const fchost::PlaneSet page = fchost::halftoneImage(photo(), settings);
    uint64_t bytes = 0;
    // The sink counts the bytes and drops them, so no output device is timed. It holds bytes by
    // reference, which is why that is declared before the formatter.
    fchost::Formatter formatter(settings, [&bytes](const uint8_t *, size_t count) {
        bytes += count;
        return true;
    });
    // Document start and end stay outside the loop, leaving only the cost per page.
    formatter.startDoc();
    for (auto _ : state)
        formatter.outputPage(page);
    formatter.endDoc();
    benchmark::DoNotOptimize(bytes);
}

} // namespace

bool bench::takeOptions(int &, char **)
{
    return true;
}

namespace {
// registerBenchmarks() picks these by index, so reordering them means changing the indices there;
// the order is also that of the table rows.
const char *const stages[] = {"host/decode-png",       "host/separate",
                              "host/separate-cmyk",    "host/halftone-diffusion",
                              "host/halftone-ordered", "host/format"};
std::vector<Mode> modes; // the halftoning modes registered
} // namespace

bool bench::registerBenchmarks()
{
    for (benchmark::internal::Benchmark *b :
         {benchmark::RegisterBenchmark(stages[0], decode),
          benchmark::RegisterBenchmark(stages[1], separate),
          benchmark::RegisterBenchmark(stages[2], separateCmyk),
          benchmark::RegisterBenchmark(stages[3], halftone, fchost::Halftone::ErrorDiffusion),
          benchmark::RegisterBenchmark(stages[4], halftone, fchost::Halftone::Ordered),
          benchmark::RegisterBenchmark(stages[5], format)})
        b->Unit(benchmark::kMillisecond)->UseRealTime();
    // Five modes for each method: four plane counts at quality 2, then four planes at quality 4.
    for (fchost::Halftone method : {fchost::Halftone::ErrorDiffusion, fchost::Halftone::Ordered}) {
        for (int planes : {1, 3, 4, 6})
            modes.push_back({method, planes, 2});
        modes.push_back({method, 4, 4});
    }
    // Error diffusion in each kernel set this machine runs.
    using fchost::detail::HalftonePath;
    const std::pair<const char *, HalftonePath> sets[] = {{"avx2", HalftonePath::Avx2},
                                                          {"sse2", HalftonePath::Sse2},
                                                          {"neon", HalftonePath::Neon},
                                                          {"portable", HalftonePath::Portable}};
    // Sets the processor cannot run are left out of modes altogether, so they are neither
    // registered nor reported.
    for (const auto &[kernels, path] : sets)
        if (fchost::detail::hasHalftonePath(path))
            for (int planes : {1, 3, 4, 6})
                modes.push_back({fchost::Halftone::ErrorDiffusion, planes, 2, kernels, path});
    for (const Mode &mode : modes)
        benchmark::RegisterBenchmark(mode.name().c_str(), halftoneMode, mode)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    return true;
}

void bench::summarise(FastestReporter &reporter)
{
    // operator[] yields 0 for a benchmark that did not run, for instance under a name filter. Such
    // rows are skipped below, and without a formatter time the ratio prints as 0.00.
    const double formatter = reporter.seconds["host/format"];
    std::printf("\nfcformat, one US Letter RGB page, 4 planes, one pass (%u x %u):\n\n", pageWidth,
                pageRows);
    std::printf("| stage | ms/page | x formatter |\n|---|---:|---:|\n");
    for (const char *stage : stages) {
        const double t = reporter.seconds[stage];
        if (t > 0)
            std::printf("| %s | %.1f | %.2f |\n", stage, t * 1e3,
                        formatter > 0 ? t / formatter : 0.0);
    }
    // Quality 4 halftones two bits per pixel, so a page is twice the bits.
    std::printf("\nHalftoning per mode, the same page:\n\n");
    std::printf("| mode | ms/page | ms per megapixel |\n|---|---:|---:|\n");
    // 5104 * 6600 / 1e6 is about 33.69, so a mode taking 100 ms a page shows as 2.97 ms per
    // megapixel.
    const double megapixels = double(pageWidth) * pageRows / 1e6;
    for (const Mode &mode : modes) {
        const double t = reporter.seconds[mode.name()];
        if (t > 0)
            std::printf("| %s | %.1f | %.2f |\n", mode.name().c_str(), t * 1e3,
                        t * 1e3 / megapixels);
    }
}
