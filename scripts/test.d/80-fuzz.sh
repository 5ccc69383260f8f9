# Each libFuzzer target for a bounded time, from a copy of its seed corpus
# (the committed corpus never grows here).  Any crash, leak, timeout or
# memory blow-up fails the stage; the reproducer is kept in build/fuzz/found.
set -eu
seconds=${FC_FUZZ_SECONDS:-30}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzz_api fuzz_decode fuzz_images fuzz_raster
bin=build/fuzz/fuzz
found=build/fuzz/found
mkdir -p "$found"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for target in api decode images raster; do
    # libcups allocates a line buffer of the header's bytes per line (up to
    # 4 GiB, left untouched) before the driver sees the header; the resident
    # limit still catches any memory actually used.
    malloc_limit=512
    [ "$target" = raster ] && malloc_limit=4200
    mkdir -p "$work/$target"
    cp fuzz/corpus/$target/* "$work/$target/"
    echo "fuzz_$target: ${seconds} s"
    if ! "$bin/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=$malloc_limit \
        -print_final_stats=1 -artifact_prefix="$found/$target-" "$work/$target" \
        >"$work/$target.log" 2>&1; then
        tail -n 60 "$work/$target.log"
        echo "fuzz_$target FAILED; reproducer in $found"
        status=1
    else
        grep -E '^stat::number_of_executed_units|^Done' "$work/$target.log" || true
    fi
done
exit $status
