#!/bin/sh
# Build the benchmarks (Release) and run them on one core: the formatter
# suite (ending with a table of ratios), the host's halftoning and separation,
# image reading, print quality per mode, rastertofc beside CUPS's rastertohp,
# the whole CUPS chain on PDF beside CUPS's DeskJet chain, and the printer
# application's photo PDF when it is built.  Everything printed is kept in
# build/bench/results.txt.
# FC_BENCH_FILTER narrows the formatter suite, e.g. "p4/mode2/pass1/solid".
set -eu
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
cd "$top"
"$here/install-deps.sh" core tools bench cups

cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc)"

pin=""
if command -v taskset >/dev/null 2>&1; then
    cpu=$(($(nproc) - 1))
    pin="taskset -c $cpu"
fi
out=build/bench/results.txt
{
    echo "machine: $(lscpu | sed -n 's/^Model name: *//p' | head -n 1), $(nproc) cores"
    $pin build/bench/bench/fc_bench --benchmark_min_time=0.05 --benchmark_repetitions=3 \
        --benchmark_filter="${FC_BENCH_FILTER:-.}"
    b=build/bench/bench
    $pin $b/fc_bench_host --benchmark_min_time=0.2 --benchmark_repetitions=2
    $pin $b/fc_bench_image --benchmark_min_time=0.2 --benchmark_repetitions=2
    $pin $b/fc_bench_quality
    $pin $b/fc_bench_cups build/bench/cups/rastertofc --benchmark_repetitions=2
    $pin sh bench/cups-chain.sh build/bench 5
    # The printer application's photo PDF (wall time of a threaded server,
    # not pinned), when a build of it is there (the default preset).
    if [ -x build/default/app/fc-printer-app ] && command -v ipptool >/dev/null 2>&1; then
        sh bench/app-photo.sh build/default 5
    fi
} 2>&1 | tee "$out"
echo "results kept in $out"
