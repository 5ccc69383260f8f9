// The benchmark programs' main (bench_main.h).
#include "bench_main.h"

#include <benchmark/benchmark.h>

// Drives one benchmark run, ending with status 1 before anything is timed if a hook fails or an
// argument stays unrecognised, and summarising once the reporter is filled.
int main(int argc, char **argv)
{
    if (!bench::takeOptions(argc, argv))
        return 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (!bench::registerBenchmarks())
        return 1;
    FastestReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    bench::summarise(reporter);
    benchmark::Shutdown();
    return 0;
}
