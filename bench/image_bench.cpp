// image_bench - fcformat's image reading beside the memory's own speed: a
// US Letter page at 300 dpi as binary PPM (maxval 255 and 1023) and PGM,
// read from a file, against copying the same bytes in memory.
#include "fastest_reporter.h"
#include "fchost.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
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
    std::vector<uint8_t> from(bytes, 1);
    for (auto _ : state) {
        std::vector<uint8_t> to(bytes);
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
    }
    state.SetBytesProcessed(int64_t(bytes) * state.iterations());
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    char dirTemplate[] = "/tmp/fc-bench-image-XXXXXX";
    if (!::mkdtemp(dirTemplate))
        return 1;
    const std::string dir = dirTemplate;
    const std::string ppm = writePnm(dir, "page.ppm", 3, 255);
    const std::string pgm = writePnm(dir, "page.pgm", 1, 255);
    const std::string deep = writePnm(dir, "page-10bit.ppm", 3, 1023);
    for (benchmark::internal::Benchmark *b :
         {benchmark::RegisterBenchmark("image/memcpy-rgb-page", copyFloor),
          benchmark::RegisterBenchmark("image/read-ppm-255", readPnm, ppm),
          benchmark::RegisterBenchmark("image/read-pgm-255", readPnm, pgm),
          benchmark::RegisterBenchmark("image/read-ppm-1023", readPnm, deep)})
        b->Unit(benchmark::kMillisecond)->UseRealTime();
    FastestReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double floor = reporter.seconds["image/memcpy-rgb-page"];
    std::printf("\nUS Letter at 300 dpi (%u x %u), from a file:\n\n| read | ms | x memcpy |\n"
                "|---|---:|---:|\n",
                kWidth, kHeight);
    for (const char *name : {"image/read-ppm-255", "image/read-pgm-255", "image/read-ppm-1023"}) {
        const double t = reporter.seconds[name];
        if (t > 0)
            std::printf("| %s | %.1f | %.2f |\n", name, t * 1e3, floor > 0 ? t / floor : 0.0);
    }
    for (const std::string &f : {ppm, pgm, deep})
        std::remove(f.c_str());
    ::rmdir(dir.c_str());
    benchmark::Shutdown();
    return 0;
}
