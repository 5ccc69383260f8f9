// The calibration target: a wedge of solid patches of every ink, halftoned
// as an ink image, whose densities make a linearisation file.
#include "fchost_halftone.h"

#include <algorithm>

namespace fchost {

const std::vector<int> &calibrationSteps()
{
    static const std::vector<int> steps = [] {
        std::vector<int> s;
        for (int v = 0; v < 256; v += 16)
            s.push_back(v);
        // The loop stops at 240, so full ink is added here, which makes 17 steps.
        s.push_back(255);
        return s;
    }();
    return steps;
}

PlaneSet renderCalibrationChart(const JobSettings &settings)
{
    constexpr uint32_t kPatch = 120, kGap = 8, kRowGap = 40, kMargin = 16;
    const std::vector<int> &steps = calibrationSteps();
    JobSettings job = settings;
    job.width = kMargin + uint32_t(steps.size()) * (kPatch + kGap);
    // With 17 steps this is 16 + 17 * 128 = 2192 pixels, whatever width the caller's job had.
    // Steps, patch size and kCalibrationChartWidth must change together, or every call throws.
    if (job.width != kCalibrationChartWidth)
        throw Error("calibration chart: width does not match its steps");
    validate(job);
    const uint32_t rows = kMargin + uint32_t(job.planes) * (kPatch + kRowGap);
    PageHalftoner halftoner(job);
    PlaneSet set(job.planes, rows, job.width * uint32_t(dataDepth(job.quality)));
    std::vector<uint8_t> ink(size_t(job.planes) * job.width), strip(halftoner.stripBytes());
    std::vector<uint8_t *> inkRows;
    for (int p = 0; p < job.planes; ++p)
        inkRows.push_back(ink.data() + size_t(p) * job.width);
    for (uint32_t y = 0; y < rows; ++y) {
        // Clearing the row first leaves the margins and gaps without ink.
        std::fill(ink.begin(), ink.end(), 0);
        if (y >= kMargin) {
            const uint32_t band = (y - kMargin) / (kPatch + kRowGap);
            // With a pitch of 160 rows, y = 180 gives band 1, within 4, a patch row of the second
            // plane; within 120 to 159 is the gap below a patch.
            const uint32_t within = (y - kMargin) % (kPatch + kRowGap);
            if (band < uint32_t(job.planes) && within < kPatch)
                for (size_t s = 0; s < steps.size(); ++s) {
                    const uint32_t x0 = kMargin + uint32_t(s) * (kPatch + kGap);
                    std::fill_n(inkRows[band] + x0, kPatch, uint8_t(steps[s]));
                }
        }
        // Blank rows are passed too, as each call moves the halftoner on one mask row and a blank
        // one clears the diffusion error before the next band.
        halftoner.halftoneRow(inkRows.data(), job.width, strip.data());
        set.storeStrip(y, strip.data());
    }
    return set;
}

} // namespace fchost
