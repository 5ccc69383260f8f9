#!/bin/sh
# same-streams.sh [-k] [-o DIR] BEFORE [AFTER]
#
# Whether two builds make the same command streams, byte for byte.  BEFORE
# and AFTER are each a build directory (one of `cmake --preset default`'s,
# holding tools/fcformat/fcformat and, where built, the CUPS filters) or a
# git revision, which is exported and built in a temporary directory.
# AFTER defaults to this worktree's build/default.
#
# Both builds make the same fixed set of streams from the same inputs:
# fcformat over the test page and calibration chart in every plane count,
# quality, pass class and halftone, the media and ink limits, the feed and
# margins, pictures (the image corpus, a photo-like picture, the test page
# as a picture), the benchmarks' kinds of planes through --planes-from, and,
# where both builds have them, rastertofc over the raster corpus,
# commandtofc over the command files and pdftofc over a PDF.  Each case's
# stream and exit status are compared by SHA-256; every difference is
# printed, and the exit status is 1 when there is one.  Messages on
# standard error and the ink report are not compared.
#
# -k keeps the work directory (printed at the end); -o DIR uses DIR for it
# and keeps it.
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
keep=0
work=
while getopts ko: opt; do
    case $opt in
    k) keep=1 ;;
    o)
        work=$OPTARG
        keep=1
        ;;
    *)
        echo "usage: $0 [-k] [-o DIR] BEFORE [AFTER]" >&2
        exit 2
        ;;
    esac
done
shift $((OPTIND - 1))
[ $# -ge 1 ] && [ $# -le 2 ] || {
    echo "usage: $0 [-k] [-o DIR] BEFORE [AFTER]" >&2
    exit 2
}
before=$1
after=${2:-$here/build/default}

if [ -z "$work" ]; then
    work=$(mktemp -d "${TMPDIR:-/tmp}/same-streams.XXXXXX")
else
    mkdir -p "$work"
fi
cleanup() {
    if [ "$keep" = 0 ]; then
        rm -rf "$work"
    else
        echo "work directory: $work"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# build_of WHAT NAME: prints the build directory for WHAT, building a
# revision in $work/NAME when WHAT is not a directory.
build_of() {
    if [ -d "$1" ]; then
        (cd "$1" && pwd)
        return
    fi
    rev=$(git -C "$here" rev-parse --verify --quiet "$1^{commit}") || {
        echo "same-streams: $1 is neither a build directory nor a revision" >&2
        exit 2
    }
    src=$work/$2-src bin=$work/$2-build
    mkdir -p "$src"
    git -C "$here" archive "$rev" | tar -x -C "$src"
    cups=OFF
    [ -x /usr/bin/ppdc ] && cups=ON
    echo "same-streams: building $1 ($rev) in $bin" >&2
    cmake -S "$src" -B "$bin" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFC_BUILD_TESTS=OFF \
        -DFC_BUILD_CUPS=$cups -DFC_BUILD_APP=OFF >"$work/$2-configure.log" 2>&1 || {
        cat "$work/$2-configure.log" >&2
        exit 2
    }
    targets=fcformat
    [ "$cups" = ON ] && targets="fcformat rastertofc commandtofc pdftofc fc_ppd"
    # shellcheck disable=SC2086 # one target a word
    cmake --build "$bin" -j "$(nproc)" --target $targets >"$work/$2-build.log" 2>&1 || {
        tail -40 "$work/$2-build.log" >&2
        exit 2
    }
    echo "$bin"
}

# The inputs, made once and shared by both builds.
make_inputs() {
    in=$work/in
    mkdir -p "$in"
    # A photo-like picture: smooth gradients under a fixed noise.
    awk -f "$here/tests/support/photo.awk" >"$in/photo.ppm"
    # A grey wedge, for one plane and the light inks.
    awk 'BEGIN {
        w = 512; h = 256
        printf "P2\n%d %d\n255\n", w, h
        for (y = 0; y < h; y++) {
            line = ""
            for (x = 0; x < w; x++) line = line int(255 * x / (w - 1)) " "
            print line
        }
    }' >"$in/wedge.pgm"
    # The benchmarks' kinds of planes (sparse and half random dots, solid,
    # glyph-like text, blocks), one page of each in six planes.
    mkdir -p "$in/planes"
    page=0
    for kind in random5 random50 solid text blocks; do
        page=$((page + 1))
        for plane in 0 1 2 3 4 5; do
            awk -v kind=$kind -v seed=$((page * 7 + plane)) 'BEGIN {
                w = 320; h = 200; s = seed * 2654435761 % 2147483648
                printf "P1\n%d %d\n", w, h
                for (y = 0; y < h; y++) {
                    line = ""
                    for (x = 0; x < w; x++) {
                        s = (s * 1103515245 + 12345) % 2147483648
                        r = int(s / 65536) % 100
                        if (kind == "random5") b = r < 5
                        else if (kind == "random50") b = r < 50
                        else if (kind == "solid") b = 1
                        else if (kind == "text") b = (y % 24 < 14) && (x % 9 < 6) && r < 45 && x > 16 && x < w - 16
                        else b = (int(x / 32) + int(y / 32)) % 2
                        line = line b
                    }
                    print line
                }
            }' >"$in/planes/page-$(printf %03d $page)-plane-$plane.pbm"
        done
    done
    # Each plane count's pages of them, in their own folders.
    for n in 1 3 4 6; do
        mkdir -p "$in/planes$n"
        for f in "$in"/planes/page-*-plane-*.pbm; do
            p=${f##*-plane-}
            p=${p%.pbm}
            [ "$p" -lt "$n" ] && cp "$f" "$in/planes$n/"
        done
    done
    # A command file of every maintenance command.
    printf '#CUPS-COMMAND\nPrintSelfTestPage\nReportLevels\nFCInstallCartridge\nFCSendCartridgeHome\n' \
        >"$in/commands"
    # A PDF of a page with black, colour and grey, where Ghostscript is.
    if [ -x /usr/bin/gs ]; then
        cat >"$in/page.ps" <<'EOF'
%!PS
<< /PageSize [612 792] >> setpagedevice
0 setgray 72 600 144 100 rectfill
1 0 0 setrgbcolor 300 600 144 100 rectfill
0 0.6 1 setrgbcolor 72 300 200 200 rectfill
0.5 setgray 320 300 200 200 rectfill
/Helvetica findfont 24 scalefont setfont 0 setgray 72 200 moveto (The quick brown fox) show
showpage
EOF
        /usr/bin/gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sOutputFile="$in/page.pdf" \
            "$in/page.ps" >/dev/null 2>&1 || rm -f "$in/page.pdf"
    fi
}

# run_case NAME PROGRAM ARG...: one case in the current output folder; the
# stream goes to NAME.prn (fcformat's -o or the filter's standard output).
# Records "NAME status stream-sha256" in sums.
run_case() {
    name=$1
    shift
    status=0
    "$@" >"$name.prn" 2>"$name.err" </dev/null || status=$?
    echo "$name $status $(sha256sum <"$name.prn" | cut -d' ' -f1)" >>sums
}

fcformat_case() {
    name=$1
    shift
    status=0
    "$fcformat" "$@" -o "$name.prn" >"$name.out" 2>"$name.err" </dev/null || status=$?
    [ -f "$name.prn" ] || : >"$name.prn"
    echo "$name $status $(sha256sum <"$name.prn" | cut -d' ' -f1)" >>sums
}

# filter_case NAME FILTER OPTIONS FILE: a CUPS filter as the scheduler runs it.
filter_case() {
    name=$1 filter=$2 options=$3 file=$4
    mkdir -p "$out/cache" "$out/tmp"
    run_case "$name" env PPD="$ppd" CUPS_CACHEDIR="$out/cache" PRINTER=same-streams \
        TMPDIR="$out/tmp" "$filter" 1 user title 1 "$options" "$file"
}

# make_streams BUILD OUT: every case with BUILD's programs into OUT.
make_streams() {
    bin=$1 out=$2
    fcformat=$bin/tools/fcformat/fcformat
    [ -x "$fcformat" ] || {
        echo "same-streams: no $fcformat" >&2
        exit 2
    }
    mkdir -p "$out"
    cd "$out"
    : >sums
    in=$work/in
    for planes in 1 3 4 6; do
        for quality in 0 2 4; do
            for halftone in diffusion ordered; do
                for class in 0 1 3 5; do
                    fcformat_case "page-p$planes-q$quality-$halftone-c$class" --test-page \
                        --planes "$planes" --quality "$quality" --halftone "$halftone" \
                        --pass-class "$class"
                done
            done
        done
        fcformat_case "chart-p$planes" --calibration-chart --planes "$planes"
        for media in plain photo envelope; do
            fcformat_case "page-p$planes-$media" --test-page --planes "$planes" --media "$media"
        done
        fcformat_case "page-p$planes-limit150" --test-page --planes "$planes" --ink-limit 150
        fcformat_case "page-p$planes-feed" --test-page --planes "$planes" --feed --top 40 \
            --left 100
        fcformat_case "page-p$planes-far" --test-page --planes "$planes" --top 3000 --left 3000
        fcformat_case "photo-p$planes" --planes "$planes" "$in/photo.ppm"
        fcformat_case "photo-p$planes-q4-c5" --planes "$planes" --quality 4 --pass-class 5 \
            "$in/photo.ppm"
        fcformat_case "photo-p$planes-q0-ordered" --planes "$planes" --quality 0 \
            --halftone ordered "$in/photo.ppm"
        fcformat_case "wedge-p$planes" --planes "$planes" "$in/wedge.pgm"
        fcformat_case "planes-p$planes" --planes-from "$in/planes$planes"
        fcformat_case "planes-p$planes-q4" --planes-from "$in/planes$planes" --quality 4 \
            --pass-class 5
    done
    for file in "$here"/fuzz/corpus/images/*; do
        base=$(basename "$file")
        fcformat_case "image-$base" --planes 4 "$file"
        fcformat_case "image-$base-p6" --planes 6 --quality 4 "$file"
    done
    fcformat_case photo-pages --planes 3 --width 800 "$in/photo.ppm" "$in/wedge.pgm" \
        "$in/photo.ppm"
    fcformat_case photo-wide --planes 4 --width 2400 "$in/photo.ppm"
    fcformat_case chart-picture-p4 --planes 4 "$in/chart.png"
    fcformat_case chart-picture-p6 --planes 6 --halftone ordered "$in/chart.png"
    if [ "$filters" = yes ]; then
        ppd=$bin/cups/ppd/fc.ppd
        for file in "$here"/fuzz/corpus/raster/*.ras "$here"/fuzz/corpus/appraster/*.ras; do
            base=$(basename "$file" .ras)
            filter_case "raster-$base" "$bin/cups/rastertofc" "" "$file"
            filter_case "raster-$base-draft" "$bin/cups/rastertofc" "cupsPrintQuality=Draft" "$file"
        done
        for file in "$in/commands" "$here"/fuzz/corpus/commandfile/*; do
            filter_case "command-$(basename "$file")" "$bin/cups/commandtofc" "" "$file"
        done
        if [ "$pdf" = yes ]; then
            for model in Gray CMY CMYK Photo; do
                for quality in Draft Normal High; do
                    for res in 300dpi 600x300dpi; do
                        filter_case "pdf-$model-$quality-$res" "$bin/cups/pdftofc" \
                            "ColorModel=$model cupsPrintQuality=$quality Resolution=$res" \
                            "$in/page.pdf"
                    done
                done
            done
        fi
    fi
    cd "$work"
}

# has_filters BUILD: whether BUILD has the CUPS filters and the PPD.
has_filters() {
    [ -x "$1/cups/rastertofc" ] && [ -x "$1/cups/commandtofc" ] && [ -f "$1/cups/ppd/fc.ppd" ]
}

before_bin=$(build_of "$before" before)
after_bin=$(build_of "$after" after)
make_inputs
# The filters' cases run only where both builds have them.
filters=no pdf=no
if has_filters "$before_bin" && has_filters "$after_bin"; then
    filters=yes
    [ -f "$work/in/page.pdf" ] && [ -x "$before_bin/cups/pdftofc" ] &&
        [ -x "$after_bin/cups/pdftofc" ] && pdf=yes
else
    echo "same-streams: the CUPS filters are not in both builds; their cases are left out" >&2
fi
# The test page as a picture, rendered once by the first build.
"$before_bin/tools/fcformat/fcformat" --test-page -o "$work/in/chart.prn" \
    --preview "$work/in/chart.png" >/dev/null
start=$(date +%s)
make_streams "$before_bin" "$work/before"
make_streams "$after_bin" "$work/after"

cases=$(wc -l <"$work/before/sums")
if [ "$(cut -d' ' -f1 "$work/before/sums")" != "$(cut -d' ' -f1 "$work/after/sums")" ]; then
    echo "same-streams: the two builds ran different cases" >&2
    diff "$work/before/sums" "$work/after/sums" >&2 || true
    exit 1
fi
# shellcheck disable=SC2034 # one field unused
paste -d' ' "$work/before/sums" "$work/after/sums" | while read -r name sb hb _ sa ha; do
    if [ "$sb" != "$sa" ] || [ "$hb" != "$ha" ]; then
        echo "DIFFERS: $name: exit $sb -> $sa, stream $hb -> $ha"
    fi
done >"$work/differences"
differ=$(wc -l <"$work/differences")
cat "$work/differences"
seconds=$(($(date +%s) - start))
if [ "$differ" -ne 0 ]; then
    echo "same-streams: $differ of $cases streams differ ($before against $after, ${seconds}s)"
    exit 1
fi
echo "same-streams: all $cases streams the same ($before against $after, ${seconds}s)"
