// The built-in test chart, drawn in ink amounts so that every patch lands on
// exactly the plane it names.  Rows, top to bottom:
//   every 100th row   a rule across the page (black, or all colours)
//   10-89             a solid patch of each ink, side by side
//   110-289           an 11-step ramp of each ink, 24 rows per ink
//   310-389           1-pixel vertical lines (left half), horizontal (right)
//   410-449           solid blocks whose edges fall on odd bytes of a row
//   460-499           the same at double resolution
//   520-759           blank, long enough for the formatter to feed over it
//   770-879           crossing ramps of every ink
#include "fchost_halftone.h"

#include <algorithm>
#include <cstring>

namespace fchost {
namespace {

constexpr uint32_t kBlankBegin = 520, kBlankEnd = 760;

int blackInk(int planes)
{
    return planes == 1 ? 0 : planes == 4 ? 3 : -1;
}

void fill(uint8_t *row, uint32_t from, uint32_t to, uint8_t v)
{
    if (from < to)
        std::memset(row + from, v, to - from);
}

} // namespace

TestChart::TestChart(int planeCount, uint32_t width) : planes_(planeCount), width_(width) {}

int TestChart::inkRows() const
{
    return planes_;
}

void TestChart::inkRow(uint32_t y, uint8_t *const *ink) const
{
    const int inks = inkRows();
    const uint32_t w = width_;
    const int black = blackInk(planes_);
    const int lineInk = black >= 0 ? black : 0;
    for (int r = 0; r < inks; ++r)
        std::memset(ink[r], 0, w);

    if (y >= 10 && y < 90) {
        for (int r = 0; r < inks; ++r)
            fill(ink[r], w * r / inks, w * (r + 1) / inks, 255);
    } else if (y >= 110 && y < 290) {
        const int r = int(y - 110) / 30;
        if (r < inks && (y - 110) % 30 < 24)
            for (uint32_t x = 0; x < w; ++x)
                ink[r][x] = uint8_t(x * 11 / w * 255 / 10);
    } else if (y >= 310 && y < 390) {
        for (uint32_t x = 0; x < w / 2; x += 6)
            ink[lineInk][x] = 255;
        if (y % 4 == 0)
            fill(ink[(y / 4) % inks], w / 2, w, 255);
    } else if (y >= 410 && y < 450) {
        for (uint32_t i = 0; 8 * (4 * i + 3) <= w; ++i)
            fill(ink[i % inks], 8 * (4 * i + 1), 8 * (4 * i + 3) - (i % 2) * 3, 255);
    } else if (y >= 460 && y < 500) {
        for (uint32_t i = 0; 4 * (4 * i + 3) <= w; ++i)
            fill(ink[i % inks], 4 * (4 * i + 1), 4 * (4 * i + 3) - (i % 2), 255);
    } else if (y >= 770 && y < 880) {
        for (int r = 0; r < inks; ++r)
            for (uint32_t x = 0; x < w; ++x) {
                const uint32_t t = (r % 2 ? w - 1 - x : x) * 255 / std::max(w - 1, 1u);
                ink[r][x] = uint8_t(t * (y - 770 + 20) / 130);
            }
    }

    if (y % 100 == 0 && (y < kBlankBegin || y >= kBlankEnd)) {
        if (black >= 0)
            fill(ink[black], 0, w, 255);
        else
            for (int r = 0; r < inks; ++r)
                fill(ink[r], 0, w, 255);
    }
}

PlaneSet renderTestChart(const JobSettings &job)
{
    JobSettings chartJob = job;
    if (chartJob.width == 0)
        chartJob.width = kTestChartWidth;
    validate(chartJob);
    const uint32_t w = paddedWidth(chartJob.width);
    const TestChart chart(job.planes, chartJob.width);
    PageHalftoner halftoner(chartJob);
    PlaneSet set(job.planes, chart.rows(), w * dataDepth(job.quality));
    std::vector<uint8_t> inkBytes(size_t(chart.inkRows()) * w);
    std::vector<uint8_t *> ink(chart.inkRows());
    for (int r = 0; r < chart.inkRows(); ++r)
        ink[r] = inkBytes.data() + size_t(r) * w;
    std::vector<uint8_t> strip(halftoner.stripBytes());
    for (uint32_t y = 0; y < chart.rows(); ++y) {
        chart.inkRow(y, ink.data());
        halftoner.halftoneRow(ink.data(), chartJob.width, strip.data());
        set.storeStrip(y, strip.data());
    }
    return set;
}

} // namespace fchost
