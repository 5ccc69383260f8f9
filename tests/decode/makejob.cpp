// fc_decode_makejob - format a test pattern through the library and write
// the stream and the planes it was made of (one PBM per plane).
//   fc_decode_makejob OUT.prn PLANES_DIR PLANES QUALITY PASSCLASS
#include "fctest_planes.h"
#include "fctest_system.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

void fill(fcdecode::Bitmap &b, int x0, int y0, int x1, int y1)
{
    for (int y = y0; y < y1 && y < b.height; ++y)
        for (int x = x0; x < x1 && x < b.width; ++x)
            b.bits[static_cast<size_t>(y) * b.width + x] = 1;
}

// Overlapping bars, one per plane; a frame and a diagonal in the last plane;
// a second group of bars after a long blank gap.
fctest::Planes pattern(const fctest::JobSpec &s)
{
    fctest::Planes p = fctest::randomPlanes(s, 260, 0, 0, nullptr);
    const int w = p[0].width;
    const int n = static_cast<int>(p.size());
    for (int i = 0; i < n; ++i) {
        fill(p[i], 8 + i * w / 8, 10 + 12 * i, w / 2 + i * w / 8, 60 + 12 * i);
        fill(p[i], i * w / n, 230, (i + 1) * w / n, 250);
    }
    fcdecode::Bitmap &k = p[n - 1];
    fill(k, 0, 0, w, 2);
    fill(k, 0, 0, 2, 140);
    fill(k, w - 2, 0, w, 140);
    fill(k, 0, 138, w, 140);
    for (int y = 0; y < 140; ++y)
        fill(k, y * w / 140, y, y * w / 140 + 2, y + 1);
    return p;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s OUT.prn PLANES_DIR PLANES QUALITY PASSCLASS\n", argv[0]);
        return 1;
    }
    fctest::JobSpec s{std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), 256, 4, 0, 0};
    const fctest::Planes planes = pattern(s);
    const std::vector<uint8_t> stream = fctest::formatPlanes(s, {planes});
    fctest::writeBytes(argv[1], stream);
    std::filesystem::create_directories(argv[2]);
    for (size_t i = 0; i < planes.size(); ++i) {
        const auto path = std::filesystem::path(argv[2]) / ("plane-" + std::to_string(i) + ".pbm");
        try {
            fcdecode::writePbm(path.string(), planes[i]);
        } catch (const fcdecode::Error &e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
    }
    return stream.empty() ? 1 : 0;
}
