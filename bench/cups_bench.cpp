// cups_bench - rastertofc beside CUPS's own rastertohp (with its sample
// DeskJet PPD) on the same 1-bit raster content: a US Letter page at
// 300 dpi with four inks, chunky and banded.  Each filter runs as CUPS runs
// it, reading a raster file and writing to /dev/null; its time is the
// processor time of the filter process (user and system), so the load of a
// shared machine does not distort the ratio.  The two filters run in turn,
// so both meet the same moments of that load; the table gives the fastest
// run of each per page and the ratio.
//
//     fc_bench_cups RASTERTOFC [benchmark options]
#include "bench_main.h"

#include <benchmark/benchmark.h>
#include <cups/raster.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

extern char **environ;

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kWidth = 2550, kHeight = 3300; // US Letter at 300 dpi
constexpr int kPages = 4;
constexpr const char *kRastertohp = "/usr/lib/cups/filter/rastertohp";
constexpr const char *kSampleDrv = "/usr/share/cups/drv/sample.drv";

std::string workDir;
std::string rastertofc;

// The dots of colour c (0 cyan, 1 magenta, 2 yellow, 3 black) at (x, y): a
// quarter of the pixels of each ink, spread without a short period.
bool dotAt(uint32_t x, uint32_t y, int c)
{
    uint32_t h = (x * 73856093u) ^ (y * 19349663u) ^ (uint32_t(c + 1) * 83492791u);
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    return ((h >> 15) & 3) == 0;
}

// A raster file of kPages pages: space CUPS_CSPACE_CMYK (our order) or
// CUPS_CSPACE_KCMY (the DeskJet's), chunky or banded.
std::string writeRaster(const std::string &name, cups_cspace_t space, bool banded)
{
    const std::string path = workDir + "/" + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    cups_raster_t *r = cupsRasterOpen(fd, CUPS_RASTER_WRITE);
    cups_page_header2_t h{};
    h.cupsColorSpace = space;
    h.cupsColorOrder = banded ? CUPS_ORDER_BANDED : CUPS_ORDER_CHUNKED;
    h.cupsBitsPerColor = 1;
    h.cupsBitsPerPixel = banded ? 1 : 4;
    h.cupsWidth = kWidth;
    h.cupsHeight = kHeight;
    h.cupsNumColors = 4;
    const uint32_t band = (kWidth + 7) / 8;
    h.cupsBytesPerLine = banded ? 4 * band : (kWidth * 4 + 7) / 8;
    h.HWResolution[0] = h.HWResolution[1] = 300;
    h.PageSize[0] = 612;
    h.PageSize[1] = 792;
    h.ImagingBoundingBox[0] = 18;
    h.ImagingBoundingBox[1] = 36;
    h.ImagingBoundingBox[2] = 594;
    h.ImagingBoundingBox[3] = 756;
    h.cupsInteger[1] = 3; // draft: one pass
    std::snprintf(h.MediaClass, sizeof h.MediaClass, "PwgRaster");
    // Channel k of the line holds colour order[k].
    const int cmyk[4] = {0, 1, 2, 3}, kcmy[4] = {3, 0, 1, 2};
    const int *order = space == CUPS_CSPACE_KCMY ? kcmy : cmyk;
    std::vector<uint8_t> line(h.cupsBytesPerLine);
    for (int page = 0; page < kPages; ++page) {
        cupsRasterWriteHeader2(r, &h);
        for (uint32_t y = 0; y < kHeight; ++y) {
            std::fill(line.begin(), line.end(), 0);
            for (int k = 0; k < 4; ++k)
                for (uint32_t x = 0; x < kWidth; ++x) {
                    if (!dotAt(x, y, order[k]))
                        continue;
                    const uint32_t bit = banded ? uint32_t(k) * band * 8 + x : x * 4 + uint32_t(k);
                    line[bit / 8] |= uint8_t(0x80 >> (bit % 8));
                }
            cupsRasterWritePixels(r, line.data(), unsigned(line.size()));
        }
    }
    cupsRasterClose(r);
    ::close(fd);
    return path;
}

// Run a filter as CUPS would: standard input from the raster, standard
// output and error to /dev/null.  Returns the processor time it took (user
// and system, seconds; the machine's other load does not count), or -1
// when it failed.
double runFilter(const std::string &program, const std::string &input,
                 const std::vector<std::string> &env)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> argv = {program, "1", "bench", "bench", "1", ""};
    std::vector<char *> args, envp;
    for (auto &a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> fullEnv(env);
    for (char **e = environ; *e; ++e)
        fullEnv.emplace_back(*e);
    for (auto &e : fullEnv)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The fastest run of each filter so far, by layout.
struct Fastest {
    double fc = 0, hp = 0;
};
std::map<std::string, Fastest> fastest;

// One layout: each iteration runs rastertofc and then rastertohp on the same
// content, so both meet the same moment's load; the iteration's time is
// rastertofc's, rastertohp's is a counter, and the fastest of each is kept.
void filterPair(benchmark::State &state, std::string layout, std::string fcRaster,
                std::string hpRaster, std::vector<std::string> fcEnv,
                std::vector<std::string> hpEnv)
{
    Fastest &best = fastest[layout];
    double hpTotal = 0;
    for (auto _ : state) {
        const double fc = runFilter(rastertofc, fcRaster, fcEnv);
        const double hp = runFilter(kRastertohp, hpRaster, hpEnv);
        if (fc < 0 || hp < 0) {
            state.SkipWithError("a filter failed");
            return;
        }
        state.SetIterationTime(fc / kPages);
        hpTotal += hp / kPages;
        best.fc = best.fc == 0 ? fc : std::min(best.fc, fc);
        best.hp = best.hp == 0 ? hp : std::min(best.hp, hp);
    }
    state.counters["rastertohp_ms_per_page"] = hpTotal * 1e3 / double(state.iterations());
}

} // namespace

// The filter under test: the first argument, before Google Benchmark's.
bool bench::takeOptions(int &argc, char **argv)
{
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: %s RASTERTOFC [benchmark options]\n", argv[0]);
        return false;
    }
    rastertofc = argv[1];
    std::copy(argv + 2, argv + argc + 1, argv + 1);
    --argc;
    return true;
}

bool bench::registerBenchmarks()
{
    char dirTemplate[] = "/tmp/fc-bench-cups-XXXXXX";
    if (!::mkdtemp(dirTemplate))
        return false;
    workDir = dirTemplate;
    const std::string ppdc = "ppdc -d " + workDir + " " + kSampleDrv + " >/dev/null 2>&1";
    if (std::system(ppdc.c_str()) != 0 || !fs::exists(workDir + "/deskjet.ppd")) {
        std::fprintf(stderr, "cannot compile CUPS's sample DeskJet PPD from %s\n", kSampleDrv);
        return false;
    }
    const std::vector<std::string> hpEnv = {"PPD=" + workDir + "/deskjet.ppd"};
    const std::vector<std::string> fcEnv = {"CUPS_CACHEDIR=" + workDir, "PRINTER=bench"};
    for (const bool banded : {false, true}) {
        const std::string layout = banded ? "banded" : "chunky";
        benchmark::RegisterBenchmark(
            ("rastertofc-vs-rastertohp/" + layout).c_str(), filterPair, layout,
            writeRaster("fc-" + layout + ".ras", CUPS_CSPACE_CMYK, banded),
            writeRaster("hp-" + layout + ".ras", CUPS_CSPACE_KCMY, banded), fcEnv, hpEnv)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime();
    }
    return true;
}

// The table from the filters' own fastest processor times, not the
// reporter's.
void bench::summarise(FastestReporter &)
{
    std::printf("\n1-bit CMYK raster, US Letter at 300 dpi, %d pages a run, processor time "
                "of the fastest run:\n\n",
                kPages);
    std::printf("| layout | rastertofc ms/page | rastertohp ms/page | ratio |\n"
                "|---|---:|---:|---:|\n");
    for (const auto &[layout, best] : fastest)
        if (best.fc > 0 && best.hp > 0)
            std::printf("| %s | %.1f | %.1f | %.2fx |\n", layout.c_str(), best.fc * 1e3 / kPages,
                        best.hp * 1e3 / kPages, best.fc / best.hp);
    if (!std::getenv("FC_BENCH_KEEP"))
        fs::remove_all(workDir);
    else
        std::printf("\nrasters kept in %s\n", workDir.c_str());
}
