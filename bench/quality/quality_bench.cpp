// fc_bench_quality - print quality of every mode under the default printer
// model beside its speed: separation and halftoning of the test photo timed
// per megapixel, then each test image halftoned and scored (S-CIELAB Delta E
// on the photo, tone error and grain on flat patches, start-up delay on the
// lightest grays), and the halftoner against textbook Floyd-Steinberg on
// the same inks.  --benchmark_filter picks modes as usual;
// --pictures=DIR also writes the prints of the photo and the spheres as
// PNG files there.
#include "quality.h"

#include "../bench_main.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One row of the report. The name ties the steps together: registerBenchmarks() registers the
// timing under it, and summarise() looks up the measured seconds by it and prints it without its
// prefix.
struct Mode {
    std::string name;
    fchost::JobSettings job;
};

// Builds every combination of 3 qualities, 4 plane counts and 2 halftone methods, 24 modes in all.
// The job's width is not set here, because it depends on the image and is filled in before each
// use.
std::vector<Mode> modes()
{
    std::vector<Mode> out;
    for (int quality : {0, 2, 4})
        for (int planes : {1, 3, 4, 6})
            for (fchost::Halftone h :
                 {fchost::Halftone::ErrorDiffusion, fchost::Halftone::Ordered}) {
                fchost::JobSettings job;
                job.planes = planes;
                job.quality = quality;
                job.halftone = h;
                const char *method = h == fchost::Halftone::Ordered ? "ordered" : "diffusion";
                // Gives names such as "quality/4-plane-q2-ordered". The prefix "quality/" is 8
                // characters long, and summarise() strips it by that count, so the two must change
                // together.
                out.push_back({"quality/" + std::to_string(planes) + "-plane-q" +
                                   std::to_string(quality) + "-" + method,
                               job});
            }
    return out;
}

const fcquality::TestImage &photo()
{
    // Built on the first call and kept, so timing and scoring share one photo.
    static const fcquality::TestImage image = fcquality::photo();
    return image;
}

void separateAndHalftone(benchmark::State &state, fchost::JobSettings job)
{
    // This call also makes sure the photo has been generated before the timed loop starts.
    job.width = photo().image.width;
    for (auto _ : state)
        benchmark::DoNotOptimize(fchost::halftoneImage(photo().image, job));
}

// Joins the start-up rows of the three lightest grays, for example "12/5/0". A patch that is not
// found shows as -1, so the names must match those of the test image exactly.
std::string startup(const fcquality::Score &s)
{
    std::string out;
    for (const char *name : {"gray-1%", "gray-2%", "gray-5%"}) {
        const fcquality::PatchScore *p = s.patch(name);
        char text[16];
        std::snprintf(text, sizeof text, "%s%d", out.empty() ? "" : "/",
                      p ? int(p->startupRows) : -1);
        out += text;
    }
    return out;
}

fchost::JobSettings fitted(const fcquality::TestImage &test, fchost::JobSettings job)
{
    job.width = test.image.width;
    return job;
}

// The print of one test image, as a picture.
void writePicture(const std::string &dir, const std::string &mode, const fcquality::TestImage &test,
                  const fchost::JobSettings &job)
{
    const fchost::JobSettings j = fitted(test, job);
    const fcquality::Print print = fcquality::render(
        fchost::halftoneImage(test.image, j), j.quality, test.image.width, test.image.height);
    // The mode must come without its "quality/" prefix, since the slash would be taken as a
    // directory in the path.
    fchost::writePng(dir + "/" + test.name + "-" + mode + ".png", fcquality::toImage(print));
}

struct Yardstick {
    double photoError = 0;  // halftone-only error on the photo
    double grayGrain = 0;   // mean over the gray patches
    double colourGrain = 0; // mean over the colour patches
};

// Both variants go through the same images, job and scoring, and only the source of the planes
// differs. The gap between two results is therefore due to the halftoning alone.
Yardstick measure(const fchost::JobSettings &job, bool textbook, const fcquality::TestImage &grays,
                  const fcquality::TestImage &colours)
{
    const auto planes = [&](const fcquality::TestImage &t) {
        const fchost::JobSettings j = fitted(t, job);
        return textbook ? fcquality::floydSteinberg(t.image, j) : fchost::halftoneImage(t.image, j);
    };
    Yardstick y;
    // The photo is compared with its unhalftoned print, while the grain figures come from the
    // patches' own scatter and need no reference.
    y.photoError = fcquality::halftoneError(photo(), planes(photo()), fitted(photo(), job));
    y.grayGrain = fcquality::score(grays, planes(grays), job.quality).meanGrain(true);
    y.colourGrain = fcquality::score(colours, planes(colours), job.quality).meanGrain(false);
    return y;
}

} // namespace

namespace {
std::string pictures;  // --pictures=DIR: each mode's pictures written there
std::vector<Mode> all; // the modes registered
} // namespace

bool bench::takeOptions(int &argc, char **argv)
{
    // Takes the option out of argv, so later parsing does not see it. If it is given more than
    // once, the last one wins.
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--pictures=", 11) == 0) {
            pictures = argv[i] + 11;
            // Moves argc - i pointers, which includes the null that ends argv. With argc = 4 and i
            // = 2 these are argv[3] and argv[4].
            std::memmove(argv + i, argv + i + 1, sizeof(char *) * size_t(argc - i));
            // Stepping i back makes the loop look at the argument that has just moved into this
            // slot.
            --argc, --i;
        }
    return true;
}

bool bench::registerBenchmarks()
{
    // Filled before registration and left alone afterwards, as summarise() keeps pointers to its
    // elements.
    all = modes();
    for (const Mode &m : all)
        benchmark::RegisterBenchmark(m.name.c_str(), separateAndHalftone, m.job)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    return true;
}

void bench::summarise(FastestReporter &fastest)
{
    const double megapixels = double(photo().image.width) * photo().image.height / 1e6;
    const fcquality::TestImage grays = fcquality::grayPatches(),
                               colours = fcquality::colourPatches(), spheres = fcquality::spheres();
    std::printf("\nPrint quality under the default printer model (S-CIELAB, 30 cm):\n\n");
    std::printf("| mode | photo dE | gray tone dE mean/max | colour tone dE mean/max | gray grain "
                "| colour grain | start-up rows 1/2/5 %% | ms/MP |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|\n");
    // The modes that were timed, kept for the second table so that both tables follow the same
    // filter.
    std::vector<const Mode *> run;
    for (const Mode &m : all) {
        const auto timed = fastest.seconds.find(m.name);
        if (timed == fastest.seconds.end())
            continue; // filtered out
        run.push_back(&m);
        const fcquality::Score p = fcquality::scoreJob(photo(), m.job);
        const fcquality::Score g = fcquality::scoreJob(grays, m.job);
        const fcquality::Score c = fcquality::scoreJob(colours, m.job);
        // The last column scales the time to one megapixel: 0.05 s for a 2 megapixel photo gives
        // 25 ms/MP.
        std::printf("| %s | %.2f | %.2f / %.2f | %.2f / %.2f | %.2f | %.2f | %s | %.1f |\n",
                    m.name.c_str() + 8, p.meanDeltaE, g.meanTone(true), g.maxTone(true),
                    c.meanTone(false), c.maxTone(false), g.meanGrain(true), c.meanGrain(false),
                    startup(g).c_str(), timed->second * 1e3 / megapixels);
        if (!pictures.empty()) {
            writePicture(pictures, m.name.substr(8), photo(), m.job);
            writePicture(pictures, m.name.substr(8), spheres, m.job);
        }
    }

    std::printf("\nThe halftoner against textbook Floyd-Steinberg on the same inks (halftone-only "
                "error: S-CIELAB Delta E of the photo against its unhalftoned print):\n\n");
    std::printf("| mode | halftone-only error | FS | colour grain | FS | gray grain | FS |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
    for (const Mode *m : run) {
        // Floyd-Steinberg is itself error diffusion, so ordered modes are left out of this
        // comparison.
        if (m->job.halftone != fchost::Halftone::ErrorDiffusion)
            continue;
        const Yardstick ours = measure(m->job, false, grays, colours);
        const Yardstick fs = measure(m->job, true, grays, colours);
        // Values go in pairs, the halftoner first and the textbook second, with colour grain
        // before gray grain as in the header.
        std::printf("| %s | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f |\n", m->name.c_str() + 8,
                    ours.photoError, fs.photoError, ours.colourGrain, fs.colourGrain,
                    ours.grayGrain, fs.grayGrain);
    }
}
