#!/bin/sh
# Run every fuzz target for a bounded time.
#
#     sh fuzz/run.sh [CORPUS_DIR]
#
# Each target starts from its committed seeds (fuzz/corpus/NAME) and what
# CORPUS_DIR/NAME already holds, and adds what it finds there; without
# CORPUS_DIR the corpora live in a temporary directory removed at the end.
# The committed seeds never change here.  FC_FUZZ_SECONDS (default 30) is the
# time of the large targets; the application's raster intake gets two
# thirds of it and the small parsers a third.  Any crash,
# leak, timeout or memory blow-up fails the run; the reproducer is kept in
# build/fuzz/found.
set -eu
seconds=${FC_FUZZ_SECONDS:-30}
bin=build/fuzz/fuzz
found=build/fuzz/found

# name, share of the time (3 = all of it), dictionary.
targets="api 3 -
decode 3 stream.dict
images 3 -
raster 3 raster.dict
appraster 2 raster.dict
commandfile 1 -
appstate 1 -
ink 1 -"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${FC_FUZZ_BUILD_JOBS:-8}" \
    --target $(echo "$targets" | while read -r name _; do printf 'fuzz_%s ' "$name"; done)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
corpora=${1:-$work/corpus}
mkdir -p "$found" "$corpora"
status=0
echo "$targets" | while read -r name share dict; do
    time=$((seconds * share / 3))
    [ "$time" -gt 0 ] || time=1
    corpus=$corpora/$name
    mkdir -p "$corpus"
    cp fuzz/corpus/$name/* "$corpus/"
    dictionary=
    [ "$dict" = - ] || dictionary=-dict=fuzz/$dict
    echo "fuzz_$name: $time s from $(ls "$corpus" | wc -l) inputs"
    if ! "$bin/fuzz_$name" $dictionary -max_total_time="$time" -timeout=10 -rss_limit_mb=2048 \
        -malloc_limit_mb=512 -print_final_stats=1 -artifact_prefix="$found/$name-" \
        "$corpus" >"$work/$name.log" 2>&1; then
        tail -n 60 "$work/$name.log"
        echo "fuzz_$name FAILED; reproducer in $found"
        echo 1 >"$work/failed"
    else
        grep -E '^#[0-9]+.*(DONE|cov:)' "$work/$name.log" | tail -n 1 || true
        grep -E '^stat::number_of_executed_units' "$work/$name.log" || true
    fi
done
[ ! -e "$work/failed" ] || status=1
exit $status
