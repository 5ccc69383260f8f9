#!/bin/sh
# The whole CUPS chain on a colour PDF page, ours beside CUPS's own: cupsfilter
# with the fc PPD (PDF to raster by the rasteriser, then rastertofc) and with
# CUPS's sample DeskJet PPD (then rastertohp), both CMYK at 300 dpi.  Each
# chain runs RUNS times, the two in turn; the time of a run is the processor
# time of cupsfilter and every filter it ran (user and system), so the load
# of a shared machine does not distort the ratio; wall time is shown beside
# it.  Then a client's PWG raster page (sRGB, US Letter at 300 dpi, as
# Ghostscript's pwgraster device makes it from the same PDF) through
# cupsfilter with the fc PPD, beside rastertofc alone on the same file.
# Usage: bench/cups-chain.sh [BUILD_DIR [RUNS]]
#   BUILD_DIR holds cups/rastertofc and cups/ppd/fc.ppd (default build/bench,
#   else build/default).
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
[ -n "$build" ] && [ -x "$build/cups/rastertofc" ] && [ -f "$build/cups/ppd/fc.ppd" ] || {
    echo "cups-chain: no rastertofc and fc.ppd under ${build:-build/bench or build/default}" >&2
    exit 2
}
for tool in cupsfilter ppdc gs; do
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
rm -f "$tmp/serverbin/filter/rastertofc"
cp "$build/cups/rastertofc" "$tmp/serverbin/filter/rastertofc"
chmod 0755 "$tmp/serverbin/filter/rastertofc"
printf 'ServerBin %s\n' "$tmp/serverbin" >"$tmp/cups-files.conf"

# CUPS's sample DeskJet PPD.
ppdc -d "$tmp" "$datadir/drv/sample.drv" >/dev/null 2>&1
[ -f "$tmp/deskjet.ppd" ] || { echo "cups-chain: no deskjet.ppd from sample.drv" >&2; exit 2; }

# A colour PDF page: full-page colour ramps, solid blocks and text.
cat >"$tmp/page.ps" <<'PS'
%!PS
<< /PageSize [612 792] >> setpagedevice
0 1 99 { /i exch def
  i 100 div 1 i 100 div sub 0.5 setrgbcolor
  36 36 i 7.2 mul add 540 7.2 rectfill } for
0 0 0 setrgbcolor 72 600 144 100 rectfill
1 0 0 setrgbcolor 300 600 144 100 rectfill
/Helvetica findfont 24 scalefont setfont
0 0 1 setrgbcolor 72 500 moveto (The quick brown fox jumps over the lazy dog) show
showpage
PS
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sOutputFile="$tmp/page.pdf" "$tmp/page.ps"

# once NAME PPD OPTIONS...: one run of a chain; prints "cpu wall".  With
# NAME "raster" the chain stops at CUPS raster, before the printer's filter.
once() {
    name=$1 ppd=$2
    shift 2
    dest=printer/bench
    [ "$name" = raster ] && dest=application/vnd.cups-raster
    /usr/bin/time -f "%U %S %e" -o "$tmp/time" \
        "$cupsfilter" -c "$tmp/cups-files.conf" -p "$ppd" -m "$dest" -e "$@" \
        "$tmp/page.pdf" >"$tmp/$name.out" 2>"$tmp/$name.log" || {
        echo "cups-chain: the $name chain failed:" >&2
        tail -n 20 "$tmp/$name.log" >&2
        exit 1
    }
    [ -s "$tmp/$name.out" ] || { echo "cups-chain: the $name chain printed nothing" >&2; exit 1; }
    awk '{printf "%.3f %.2f\n", $1 + $2, $3}' "$tmp/time"
}

# min A B: the smaller number.
min() { awk -v a="$1" -v b="$2" 'BEGIN{print (b == "" || a < b) ? a : b}'; }

# The two chains in turn, so both meet the same moments of the machine's
# load; the fastest run of each is kept.
# The third is the fc chain without rastertofc: what the rasteriser takes
# on its own, the least any filter after it can add to.
fc_cpu="" fc_wall="" hp_cpu="" hp_wall="" gs_cpu="" gs_wall=""
i=0
while [ $i -lt "$runs" ]; do
    set -- $(once fc "$build/cups/ppd/fc.ppd" -o ColorModel=CMYK -o Resolution=300dpi \
        -o cupsPrintQuality=Normal)
    fc_cpu=$(min "$1" "$fc_cpu") fc_wall=$(min "$2" "$fc_wall")
    set -- $(once raster "$build/cups/ppd/fc.ppd" -o ColorModel=CMYK -o Resolution=300dpi \
        -o cupsPrintQuality=Normal)
    gs_cpu=$(min "$1" "$gs_cpu") gs_wall=$(min "$2" "$gs_wall")
    set -- $(once deskjet "$tmp/deskjet.ppd" -o ColorModel=CMYK -o Resolution=300dpi)
    hp_cpu=$(min "$1" "$hp_cpu") hp_wall=$(min "$2" "$hp_wall")
    i=$((i + 1))
done
fc="$fc_cpu $fc_wall"
hp="$hp_cpu $hp_wall"
gs="$gs_cpu $gs_wall"
echo "machine: $(lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -n 1), $(nproc --all) cores"
echo "whole CUPS chain, one colour PDF page (US Letter), CMYK at 300 dpi, fastest of $runs:"
echo
echo "| chain | cpu s | wall s |"
echo "|---|---:|---:|"
echo "$fc" | awk '{printf "| cupsfilter + rastertofc (fc.ppd) | %.3f | %.2f |\n", $1, $2}'
echo "$hp" | awk '{printf "| cupsfilter + rastertohp (deskjet.ppd) | %.3f | %.2f |\n", $1, $2}'
echo "$gs" | awk '{printf "| cupsfilter to CUPS raster only (fc.ppd) | %.3f | %.2f |\n", $1, $2}'
echo "$fc $hp" | awk '{printf "\nratio (cpu): %.2fx\n", $1 / $3}'
echo "$gs $hp" | awk '{printf "rasteriser alone (cpu): %.2fx, the least the fc chain can be\n", $1 / $3}'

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
