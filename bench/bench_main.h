// bench_main.h - the one main of the benchmark programs (bench_main.cpp):
// the program's own options taken out, Google Benchmark's read, the
// program's benchmarks registered and run, each kept at its fastest
// repetition, and the program's summary printed from those.  Each program
// defines the three functions below.
#ifndef FC_BENCH_MAIN_H
#define FC_BENCH_MAIN_H

#include "fastest_reporter.h"

namespace bench {

// Take the program's own options out of argv before Google Benchmark reads
// the rest; false ends the program with status 1 (after a message).
bool takeOptions(int &argc, char **argv);

// Register the program's benchmarks; false ends the program with status 1
// (after a message).
bool registerBenchmarks();

// Print the summary from the fastest runs (a filtered-out benchmark has no
// entry) and remove what registerBenchmarks made.
void summarise(FastestReporter &fastest);

} // namespace bench

#endif
