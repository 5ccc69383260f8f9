// testpage.cpp - the host library's test chart as the printer's test page.
#include "testpage.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "fchost.h"

namespace fcapp {

namespace {

std::mutex spoolMutex;
std::string spoolDirectory;

} // namespace

void setSpoolDirectory(const char *directory)
{
    std::lock_guard lock(spoolMutex);
    spoolDirectory = directory ? directory : "";
}

// Test page: the host library's test chart, written as an RGB PNG into the
// spool directory each time it is asked for.
const char *testPage(pappl_printer_t *printer, char *buffer, size_t bufsize)
{
    std::string dir;
    {
        std::lock_guard lock(spoolMutex);
        dir = spoolDirectory;
    }
    if (dir.empty())
        return nullptr;
    constexpr uint32_t width = 1600;
    const fchost::TestChart chart(4, width);
    fchost::Image img;
    img.width = width;
    img.height = chart.rows();
    img.channels = 3;
    img.pixels.resize(size_t(width) * img.height * 3);
    std::vector<std::vector<uint8_t>> ink(4, std::vector<uint8_t>(width));
    uint8_t *ptrs[4] = {ink[0].data(), ink[1].data(), ink[2].data(), ink[3].data()};
    for (uint32_t y = 0; y < img.height; ++y) {
        chart.inkRow(y, ptrs);
        uint8_t *out = img.row(y);
        for (uint32_t x = 0; x < width; ++x) {
            const unsigned k = 255u - ink[3][x];
            out[3 * x + 0] = uint8_t((255u - ink[0][x]) * k / 255u);
            out[3 * x + 1] = uint8_t((255u - ink[1][x]) * k / 255u);
            out[3 * x + 2] = uint8_t((255u - ink[2][x]) * k / 255u);
        }
    }
    snprintf(buffer, bufsize, "%s/fc-test-page-%d.png", dir.c_str(), papplPrinterGetID(printer));
    try {
        fchost::writePng(buffer, img);
    } catch (const fchost::Error &e) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "Test page: %s", e.what());
        return nullptr;
    }
    return buffer;
}

} // namespace fcapp
