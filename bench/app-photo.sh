#!/bin/sh
# The printer application on a photo: the photo page as PDF (rendered by the
# host library's renderer, then separated and halftoned by the host) and the
# same photo as a JPEG file, printed in colour on US Letter to a file:
# device, at high quality (600x300 dpi) and, for the PDF, at normal (300
# dpi); the time of a job is from the Print-Job request until the job is
# completed (the wall time a user waits for), the median of RUNS jobs.
# Usage: bench/app-photo.sh [BUILD_DIR [RUNS]]
#   BUILD_DIR holds app/fc-printer-app (default build/bench, else
#   build/default).
set -eu
bench=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$bench")
build=${1:-}
if [ -z "$build" ]; then
    for b in "$top/build/bench" "$top/build/default"; do
        if [ -x "$b/app/fc-printer-app" ]; then build=$b; break; fi
    done
fi
runs=${2:-5}
app=$build/app/fc-printer-app
[ -x "$app" ] || { echo "app-photo: no fc-printer-app under ${build:-build/bench or build/default}" >&2; exit 2; }
for tool in ipptool gs mutool python3; do
    command -v "$tool" >/dev/null 2>&1 || { echo "app-photo: $tool is not installed" >&2; exit 2; }
done

here=$top/tests/app
prefix=fcphoto
. "$top/tests/support/app-server.sh"
. "$bench/documents.sh"
make_documents "$tmp"

now() { date +%s.%N; }

# job NAME FORMAT FILE QUALITY: print, wait for the job; prints the seconds
# it took.
job() {
    start=$(now)
    ipptool -d job="$1" -d format="$2" -d mode=color -d quality="$4" -d media=na_letter_8.5x11in \
        -f "$3" "$(uri)" "$bench/app-photo.test" >/dev/null || fail "Print-Job $1"
    wait_job "$1" 6000 0.01
    awk -v a="$start" -v b="$(now)" 'BEGIN{printf "%.2f\n", b - a}'
}

median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

run_jobs() { # KIND FORMAT FILE QUALITY
    i=0
    while [ $i -lt "$runs" ]; do
        job "$1-$i" "$2" "$3" "$4"
        rm -f "$tmp/out/$1-$i.prn"
        i=$((i + 1))
    done | median
}

start_server
"$tmp/$name" add -d p1 -m fc_inkjet -v "file://$tmp/out" || fail "add"
pdf=$(run_jobs pdf application/pdf "$tmp/photo.pdf" 5)
high=$(sed -n 's/.*\[Job [0-9]*\] Rendering with \([A-Za-z]*\).*/\1/p' "$tmp/log" | tail -n 1)
jpeg=$(run_jobs jpeg image/jpeg "$tmp/photo.jpg" 5)
normal=$(run_jobs normal application/pdf "$tmp/photo.pdf" 4)
low=$(sed -n 's/.*\[Job [0-9]*\] Rendering with \([A-Za-z]*\).*/\1/p' "$tmp/log" | tail -n 1)

echo "machine: $(lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -n 1), $(nproc --all) cores"
echo "the printer application, a photo page in colour on US Letter, median of $runs jobs:"
echo
echo "| document | quality | renderer | seconds, request to completed |"
echo "|---|---|---|---:|"
echo "| photo PDF | high (600x300 dpi) | $high | $pdf |"
echo "| the same photo as JPEG | high (600x300 dpi) | - | $jpeg |"
echo "| photo PDF | normal (300 dpi) | $low | $normal |"
