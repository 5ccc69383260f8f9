#!/bin/sh
# AArch64 instructions per row of the host library's row kernels, portable
# and NEON, counted under qemu-user: in single-step mode with its
# execution log, qemu logs one line per guest instruction executed, so the
# count is exact and repeatable (unlike qemu's run time, which says nothing
# about a real processor).  Each kernel runs N + 1 times and once on the
# same 1280-pixel row (the first call pays for tables made on first use);
# the difference over N is one call.  Uses the arm64 preset's
# build (cmake --preset arm64 first).  Prints a table in Markdown.
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$top/build/arm64
calls=${1:-20}
out=$(mktemp -d "${TMPDIR:-/tmp}/fc-insns.XXXXXX")
trap 'rm -rf "$out"' EXIT
cmake --build "$build" --target fchost >/dev/null
clang++ --target=aarch64-linux-gnu -std=c++20 -O2 -DNDEBUG -I"$top/host" -I"$top/include" \
    "$top/bench/arm64/kernel_calls.cpp" "$build/host/libfchost.a" "$build/src/libfc.so" \
    -lpng -ljpeg -llcms2 -lz -Wl,-rpath,"$build/src" -o "$out/kernel_calls"

count() { # kernel path n
    qemu-aarch64 -singlestep -d nochain,exec -D /dev/stdout "$out/kernel_calls" "$@" | grep -c '^Trace'
}
echo "| kernel (1280 pixels) | portable | NEON | ratio |"
echo "|---|---:|---:|---:|"
for kernel in ${FC_INSN_KERNELS:-chunky3 chunky4 cmyk ordered4 ordered6 diffuse4 diffuse6}; do
    line="| $kernel"
    for path in portable vector; do
        base=$(count "$kernel" "$path" 1)
        total=$(count "$kernel" "$path" $((calls + 1)))
        per=$(((total - base) / calls))
        line="$line | $per"
        eval "per_$path=$per"
    done
    # shellcheck disable=SC2154
    echo "$line | $(awk -v a="$per_portable" -v b="$per_vector" 'BEGIN { printf "%.1fx", a / b }') |"
done
