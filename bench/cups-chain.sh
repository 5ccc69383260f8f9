#!/bin/sh
# The whole CUPS chain on PDF documents, ours beside CUPS's own: cupsfilter
# with the fc PPD (pdftopdf, then pdftofc: MuPDF renders, the host's
# pipeline separates and halftones) and with CUPS's sample DeskJet PPD
# (pdftopdf, Ghostscript's rasteriser, then rastertohp), both CMYK at 300
# dpi, on three documents: one colour page of ramps, blocks and text, ten
# pages of text and images, and a photo page (a JPEG filling the page).
# Each chain runs RUNS times, the two in turn; the time of a run is the
# processor time of cupsfilter and every filter it ran (user and system), so
# the load of a shared machine does not distort the ratio; wall time is
# shown beside it.  Then a client's PWG raster page (sRGB, US Letter at 300
# dpi, as Ghostscript's pwgraster device makes it from the colour page)
# through cupsfilter with the fc PPD, beside rastertofc alone on the same
# file.  Run it pinned to one core (taskset -c N) for what a user waits for.
# Usage: bench/cups-chain.sh [BUILD_DIR [RUNS]]
#   BUILD_DIR holds cups/rastertofc, cups/pdftofc and cups/ppd/fc.ppd
#   (default build/bench, else build/default).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
build=${1:-}
if [ -z "$build" ]; then
    for b in "$top/build/bench" "$top/build/default"; do
        if [ -x "$b/cups/rastertofc" ]; then build=$b; break; fi
    done
fi
runs=${2:-5}
[ -n "$build" ] && [ -x "$build/cups/rastertofc" ] && [ -x "$build/cups/pdftofc" ] &&
    [ -f "$build/cups/ppd/fc.ppd" ] || {
    echo "cups-chain: no rastertofc, pdftofc and fc.ppd under ${build:-build/bench or build/default}" >&2
    exit 2
}
for tool in cupsfilter ppdc gs mutool python3; do
    command -v "$tool" >/dev/null 2>&1 || [ -x "/usr/sbin/$tool" ] || {
        echo "cups-chain: $tool is not installed (scripts/deps/cups.txt)" >&2
        exit 2
    }
done
cupsfilter=$(command -v cupsfilter || echo /usr/sbin/cupsfilter)
serverbin=$(cups-config --serverbin 2>/dev/null || echo /usr/lib/cups)
datadir=$(cups-config --datadir 2>/dev/null || echo /usr/share/cups)

tmp=$(mktemp -d "${TMPDIR:-/tmp}/fc-chain.XXXXXX")
trap 'rm -rf "$tmp"' EXIT INT TERM

# A server binary directory: the system's programs and filters, and ours.
mkdir -p "$tmp/serverbin/filter"
for e in "$serverbin"/*; do
    [ "$(basename "$e")" = filter ] || ln -s "$e" "$tmp/serverbin/"
done
for e in "$serverbin"/filter/*; do ln -s "$e" "$tmp/serverbin/filter/"; done
for f in rastertofc pdftofc; do
    rm -f "$tmp/serverbin/filter/$f"
    cp "$build/cups/$f" "$tmp/serverbin/filter/$f"
    chmod 0755 "$tmp/serverbin/filter/$f"
done
printf 'ServerBin %s\n' "$tmp/serverbin" >"$tmp/cups-files.conf"

# CUPS's sample DeskJet PPD.
ppdc -d "$tmp" "$datadir/drv/sample.drv" >/dev/null 2>&1
[ -f "$tmp/deskjet.ppd" ] || { echo "cups-chain: no deskjet.ppd from sample.drv" >&2; exit 2; }

# The documents: page.pdf, ten.pdf, photo.pdf (bench/documents.sh).
. "$here/documents.sh"
make_documents "$tmp"

# once NAME PPD DOC OPTIONS...: one run of a chain on DOC; prints "cpu wall".
once() {
    name=$1 ppd=$2 doc=$3
    shift 3
    /usr/bin/time -f "%U %S %e" -o "$tmp/time" \
        "$cupsfilter" -c "$tmp/cups-files.conf" -p "$ppd" -m printer/bench -e "$@" \
        "$tmp/$doc.pdf" >"$tmp/$name.out" 2>"$tmp/$name.log" || {
        echo "cups-chain: the $name chain failed on $doc:" >&2
        tail -n 20 "$tmp/$name.log" >&2
        exit 1
    }
    [ -s "$tmp/$name.out" ] || { echo "cups-chain: the $name chain printed nothing" >&2; exit 1; }
    awk '{printf "%.3f %.2f\n", $1 + $2, $3}' "$tmp/time"
}

# min A B: the smaller number.
min() { awk -v a="$1" -v b="$2" 'BEGIN{print (b == "" || a < b) ? a : b}'; }

echo "machine: $(lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -n 1), $(nproc --all) cores"
echo "whole CUPS chain on PDF (US Letter), CMYK at 300 dpi, normal quality, fastest of $runs:"
echo
echo "| document | fc.ppd cpu s | fc.ppd wall s | deskjet.ppd cpu s | deskjet.ppd wall s | ratio (cpu) |"
echo "|---|---:|---:|---:|---:|---:|"
# The two chains in turn on each document, so both meet the same moments
# of the machine's load; the fastest run of each is kept.
for doc in page:"colour page" ten:"ten pages of text and images" photo:"photo page"; do
    file=${doc%%:*} label=${doc#*:}
    fc_cpu="" fc_wall="" hp_cpu="" hp_wall=""
    i=0
    while [ $i -lt "$runs" ]; do
        set -- $(once fc "$build/cups/ppd/fc.ppd" "$file" -o ColorModel=CMYK -o Resolution=300dpi \
            -o cupsPrintQuality=Normal)
        fc_cpu=$(min "$1" "$fc_cpu") fc_wall=$(min "$2" "$fc_wall")
        set -- $(once deskjet "$tmp/deskjet.ppd" "$file" -o ColorModel=CMYK -o Resolution=300dpi)
        hp_cpu=$(min "$1" "$hp_cpu") hp_wall=$(min "$2" "$hp_wall")
        i=$((i + 1))
    done
    grep -q "Rendering with MuPDF" "$tmp/fc.log" ||
        echo "cups-chain: the fc chain did not render with MuPDF" >&2
    echo "$fc_cpu $fc_wall $hp_cpu $hp_wall" | awk -v l="$label" \
        '{printf "| %s | %.3f | %.2f | %.3f | %.2f | %.2fx |\n", l, $1, $2, $3, $4, $1 / $3}'
done

# A PWG raster page as a client sends it, through the queue's filters and
# into rastertofc alone.
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pwgraster -r300 -dcupsColorSpace=19 \
    -dcupsBitsPerColor=8 -dFirstPage=1 -dLastPage=1 -sOutputFile="$tmp/page.pwg" "$tmp/page.pdf" \
    2>/dev/null
pwg_chain() {
    /usr/bin/time -f "%U %S %e" -o "$tmp/time" \
        "$cupsfilter" -c "$tmp/cups-files.conf" -p "$build/cups/ppd/fc.ppd" -m printer/bench -e \
        -i image/pwg-raster -o ColorModel=CMYK -o cupsPrintQuality=Normal "$tmp/page.pwg" \
        >"$tmp/pwg.out" 2>"$tmp/pwg.log" || {
        echo "cups-chain: the PWG chain failed:" >&2
        tail -n 20 "$tmp/pwg.log" >&2
        exit 1
    }
    [ -s "$tmp/pwg.out" ] || { echo "cups-chain: the PWG chain printed nothing" >&2; exit 1; }
    awk '{printf "%.3f %.2f\n", $1 + $2, $3}' "$tmp/time"
}
pwg_alone() {
    PPD="$build/cups/ppd/fc.ppd" /usr/bin/time -f "%U %S %e" -o "$tmp/time" \
        "$build/cups/rastertofc" 1 bench page 1 "ColorModel=CMYK cupsPrintQuality=Normal" \
        "$tmp/page.pwg" >"$tmp/alone.out" 2>"$tmp/alone.log" || {
        echo "cups-chain: rastertofc failed on the PWG page:" >&2
        tail -n 20 "$tmp/alone.log" >&2
        exit 1
    }
    awk '{printf "%.3f %.2f\n", $1 + $2, $3}' "$tmp/time"
}
pc_cpu="" pc_wall="" pa_cpu="" pa_wall=""
i=0
while [ $i -lt "$runs" ]; do
    set -- $(pwg_chain)
    pc_cpu=$(min "$1" "$pc_cpu") pc_wall=$(min "$2" "$pc_wall")
    set -- $(pwg_alone)
    pa_cpu=$(min "$1" "$pa_cpu") pa_wall=$(min "$2" "$pa_wall")
    i=$((i + 1))
done
echo
echo "a PWG raster page (sRGB, US Letter, 300 dpi) sent to the queue, fastest of $runs:"
echo
echo "| chain | cpu s | wall s |"
echo "|---|---:|---:|"
echo "$pc_cpu $pc_wall" | awk '{printf "| cupsfilter, PWG raster (fc.ppd) | %.3f | %.2f |\n", $1, $2}'
echo "$pa_cpu $pa_wall" | awk '{printf "| rastertofc alone | %.3f | %.2f |\n", $1, $2}'
echo "$pc_cpu $pa_cpu" | awk '{printf "\nPWG through CUPS / rastertofc alone (cpu): %.2fx\n", $1 / $2}'
