// image_bench - fcformat's image reading beside the memory's own speed: a
// US Letter page at 300 dpi as binary PPM (maxval 255 and 1023) and PGM,
// read from a file, against two floors: copying an RGB page into a buffer
// already touched, and what any reader of the file must do at least, read(2)
// it whole into fresh pages the size of its page image.
#include "bench_main.h"
#include "fchost.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kWidth = 2550, kHeight = 3300;

std::string writePnm(const std::string &dir, const char *name, int channels, uint32_t maxval)
{
    const std::string path = dir + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out << (channels == 3 ? "P6\n" : "P5\n") << kWidth << " " << kHeight << "\n" << maxval << "\n";
    const size_t samples = size_t(kWidth) * kHeight * size_t(channels);
    std::vector<uint8_t> data(samples * (maxval > 255 ? 2 : 1));
    for (size_t i = 0; i < samples; ++i) {
        const uint32_t v = uint32_t(i * 2654435761u >> 11) % (maxval + 1);
        if (maxval > 255) {
            data[2 * i] = uint8_t(v >> 8);
            data[2 * i + 1] = uint8_t(v);
        } else {
            data[i] = uint8_t(v);
        }
    }
    out.write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
    return path;
}

void readPnm(benchmark::State &state, std::string path)
{
    size_t bytes = 0;
    for (auto _ : state) {
        const fchost::Image img = fchost::readImage(path);
        bytes = img.pixels.size();
        benchmark::DoNotOptimize(img.pixels.data());
    }
    state.SetBytesProcessed(int64_t(bytes) * state.iterations());
}

void copyFloor(benchmark::State &state)
{
    const size_t bytes = size_t(kWidth) * kHeight * 3;
    const std::vector<uint8_t> from(bytes, 1);
    std::vector<uint8_t> to(bytes, 2);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(bytes) * state.iterations());
}

// Open the file and read(2) all of it into pages fresh from the kernel, as
// many as the page image needs (a larger file is read through them again).
void freshReadFloor(benchmark::State &state, std::string path, size_t imageBytes)
{
    size_t total = 0;
    for (auto _ : state) {
        void *map =
            ::mmap(nullptr, imageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (map == MAP_FAILED || fd < 0) {
            state.SkipWithError("cannot map or open");
            break;
        }
        uint8_t *buffer = static_cast<uint8_t *>(map);
        size_t at = 0;
        total = 0;
        for (ssize_t n; (n = ::read(fd, buffer + at, imageBytes - at)) > 0;) {
            total += size_t(n);
            at = (at + size_t(n)) % imageBytes;
        }
        benchmark::DoNotOptimize(buffer);
        ::close(fd);
        ::munmap(map, imageBytes);
    }
    state.SetBytesProcessed(int64_t(total) * state.iterations());
}

struct PageFile {
    const char *read;  // the reader's benchmark
    const char *fresh; // its file's fresh-read floor
    std::string path;
    size_t imageBytes;
};

} // namespace

bool bench::takeOptions(int &, char **)
{
    return true;
}

namespace {
std::string dir;             // the page files' directory
std::vector<PageFile> pages; // the page files read
} // namespace

bool bench::registerBenchmarks()
{
    // Every page-sized buffer fresh from the kernel, as for the first page a
    // process reads: left to itself, malloc keeps or returns freed pages by
    // the sizes freed before, which would time its history, not the reader.
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    char dirTemplate[] = "/tmp/fc-bench-image-XXXXXX";
    if (!::mkdtemp(dirTemplate))
        return false;
    dir = dirTemplate;
    const size_t rgb = size_t(kWidth) * kHeight * 3, gray = size_t(kWidth) * kHeight;
    pages = {
        {"image/read-ppm-255", "image/fresh-read-ppm-255", writePnm(dir, "page.ppm", 3, 255), rgb},
        {"image/read-pgm-255", "image/fresh-read-pgm-255", writePnm(dir, "page.pgm", 1, 255), gray},
        {"image/read-ppm-1023", "image/fresh-read-ppm-1023",
         writePnm(dir, "page-10bit.ppm", 3, 1023), rgb},
    };
    std::vector<benchmark::internal::Benchmark *> runs{
        benchmark::RegisterBenchmark("image/memcpy-rgb-page", copyFloor)};
    for (const PageFile &p : pages)
        runs.push_back(benchmark::RegisterBenchmark(p.fresh, freshReadFloor, p.path, p.imageBytes));
    for (const PageFile &p : pages)
        runs.push_back(benchmark::RegisterBenchmark(p.read, readPnm, p.path));
    for (benchmark::internal::Benchmark *b : runs)
        b->Unit(benchmark::kMillisecond)->UseRealTime();
    return true;
}

void bench::summarise(FastestReporter &reporter)
{
    std::map<std::string, double> &sec = reporter.seconds;
    const double copy = sec["image/memcpy-rgb-page"];
    std::printf("\nUS Letter at 300 dpi (%u x %u), from a file, every image into fresh pages.\n"
                "Floors: memcpy of an RGB page into a touched buffer (%.1f ms); fresh read =\n"
                "open and read(2) the same file into untouched pages the size of its image.\n\n"
                "| read | ms | fresh read ms | x memcpy | x fresh read |\n"
                "|---|---:|---:|---:|---:|\n",
                kWidth, kHeight, copy * 1e3);
    for (const PageFile &p : pages) {
        const double t = sec[p.read], fresh = sec[p.fresh];
        if (t > 0)
            std::printf("| %s | %.1f | %.1f | %.2f | %.2f |\n", p.read, t * 1e3, fresh * 1e3,
                        copy > 0 ? t / copy : 0.0, fresh > 0 ? t / fresh : 0.0);
    }
    for (const PageFile &p : pages)
        std::remove(p.path.c_str());
    ::rmdir(dir.c_str());
}
