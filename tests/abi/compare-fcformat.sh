#!/bin/sh
# compare-fcformat.sh NATIVE OTHER WORK IMAGES SET
#
# fcformat of another build (OTHER, e.g. a script that runs it under an
# emulator) against this machine's (NATIVE) on the same inputs: the same
# exit status, ink report and command stream, byte for byte.  SET is
# planesN (the test page at every quality and halftone, one and four
# passes), charts (the calibration chart), or images (every file in IMAGES,
# including the damaged ones, which must fail alike; the test page rendered
# as a picture; a generated photo-like picture).
set -eu
native=$1 other=$2 work=$3 images=$4 set=$5
rm -rf "$work"
mkdir -p "$work/native" "$work/other" "$work/in"
cases=0

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# same NAME ARG...: both runs, each in its own folder so the report names
# the same output file.
same() {
    name=$1
    shift
    status_n=0
    status_o=0
    (cd "$work/native" && "$native" "$@" -o "$name.prn" >"$name.out" 2>"$name.err") || status_n=$?
    (cd "$work/other" && "$other" "$@" -o "$name.prn" >"$name.out" 2>"$name.err") || status_o=$?
    [ "$status_n" = "$status_o" ] ||
        fail "$name ($*): exit $status_o, natively $status_n: $(cat "$work/other/$name.err")"
    cmp -s "$work/native/$name.out" "$work/other/$name.out" ||
        fail "$name ($*): the reports differ: $(diff "$work/native/$name.out" "$work/other/$name.out")"
    if [ -f "$work/native/$name.prn" ] || [ -f "$work/other/$name.prn" ]; then
        cmp "$work/native/$name.prn" "$work/other/$name.prn" >"$work/$name.cmp" 2>&1 ||
            fail "$name ($*): the streams differ: $(cat "$work/$name.cmp")"
    fi
    cases=$((cases + 1))
}

case $set in
planes[0-9])
    planes=${set#planes}
    for quality in 0 2 4; do
        for halftone in diffusion ordered; do
            for class in 1 5; do
                same "page-q$quality-$halftone-c$class" --test-page --planes "$planes" \
                    --quality "$quality" --halftone "$halftone" --pass-class "$class"
            done
        done
    done
    ;;
charts)
    for planes in 1 3 4 6; do
        same "chart-$planes" --calibration-chart --planes "$planes"
    done
    same "page-feed" --test-page --feed --top 40 --left 100 --ink-limit 150
    ;;
images)
    for file in "$images"/*; do
        base=$(basename "$file")
        same "image-$base" --planes 4 "$file"
        same "image-$base-6" --planes 6 --quality 4 "$file"
    done
    # A larger picture: the test page as the native build renders it.
    (cd "$work/in" && "$native" --test-page -o page.prn --preview chart.png >/dev/null)
    same chart-picture-4 --planes 4 "$work/in/chart.png"
    same chart-picture-6 --planes 6 --halftone ordered "$work/in/chart.png"
    # A photo-like picture: smooth gradients under a fixed noise.
    awk -f "$(dirname "$0")/../support/photo.awk" >"$work/in/photo.ppm"
    same photo-4 --planes 4 "$work/in/photo.ppm"
    same photo-6 --planes 6 --quality 4 --pass-class 5 "$work/in/photo.ppm"
    same photo-3-pages --planes 3 --width 800 "$work/in/photo.ppm" "$work/in/chart.png"
    ;;
*) fail "unknown set $set" ;;
esac
echo "$cases runs: the same status, report and stream"
