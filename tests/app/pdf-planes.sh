#!/bin/sh
# One PDF through the printer application and through the CUPS driver's
# chain (cupsfilter: pdftopdf, then pdftofc) with the same settings: the
# planes decoded from both streams are the same, dot for dot, in colour,
# gray, draft (MuPDF renders them) and at 600x300 dpi (Ghostscript).  Then pdftofc
# with Ghostscript alone on its path: the fallback prints the page and says
# so.
# Usage: pdf-planes.sh APP PDFTOFC PPD FCDECODE TESTDIR
set -eu
app=$1 pdftofc=$2 ppd=$3 fcdecode=$4 here=$5
command -v mutool >/dev/null || { echo "SKIP: mutool (mupdf-tools) missing"; exit 77; }
command -v gs >/dev/null || { echo "SKIP: gs missing"; exit 77; }
cupsfilter=$(command -v cupsfilter || echo /usr/sbin/cupsfilter)
[ -x "$cupsfilter" ] || { echo "SKIP: cupsfilter missing"; exit 77; }

prefix=fcpdftest
. "$here/../support/app-server.sh"

# A page of colour ramps, solid blocks, a gray wedge and text.
cat >"$tmp/doc.ps" <<'PS'
0 1 99 { /i exch def
  i 100 div 1 i 100 div sub 0.5 setrgbcolor
  36 36 i 5 mul add 540 5 rectfill } for
0 1 19 { /i exch def i 19 div setgray 36 i 27 mul add 560 27 60 rectfill } for
1 0 0 setrgbcolor 72 650 144 80 rectfill
0 0.6 1 setrgbcolor 300 650 144 80 rectfill
/Helvetica findfont 20 scalefont setfont
0 setgray 72 620 moveto (The quick brown fox jumps over the lazy dog) show
showpage
PS
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sPAPERSIZE=letter -sOutputFile="$tmp/doc.pdf" \
    "$tmp/doc.ps" >/dev/null

# A server binary directory with the system's filters and pdftofc.
mkdir -p "$tmp/serverbin/filter"
serverbin=$(cups-config --serverbin 2>/dev/null || echo /usr/lib/cups)
for e in "$serverbin"/*; do [ "$(basename "$e")" = filter ] || ln -s "$e" "$tmp/serverbin/"; done
for e in "$serverbin"/filter/*; do ln -s "$e" "$tmp/serverbin/filter/"; done
ln -sf "$pdftofc" "$tmp/serverbin/filter/pdftofc"
printf 'ServerBin %s\n' "$tmp/serverbin" >"$tmp/cups-files.conf"


# planes STREAM DIR TOP LEFT: the stream's planes as PBM files in DIR.
planes() {
    mkdir -p "$2"
    "$fcdecode" "$1" --top "$3" --left "$4" --planes-out "$2" >/dev/null ||
        fail "$1 does not decode"
}

start_server
"$tmp/$name" add -d p1 -m fc_inkjet -v "file://$tmp/out" || fail "add"

# case NAME MODE QUALITY CUPS-OPTIONS...
same_planes() {
    job=$1 mode=$2 quality=$3
    shift 3
    ipptool -d job="$job" -d mode="$mode" -d quality="$quality" -d media=na_letter_8.5x11in \
        -f "$tmp/doc.pdf" "$(uri)" "$here/print-pdf.test" >/dev/null || fail "Print-Job $job"
    wait_job "$job"
    renderer=MuPDF
    [ "$quality" != 5 ] || renderer=Ghostscript
    grep -q "Rendering with $renderer" "$tmp/log" || fail "the application did not render with $renderer"
    args=""
    for o in "$@"; do args="$args -o $o"; done
    # shellcheck disable=SC2086
    "$cupsfilter" -c "$tmp/cups-files.conf" -p "$ppd" -m printer/fc -e -o PageSize=Letter $args \
        "$tmp/doc.pdf" >"$tmp/$job-cups.prn" 2>"$tmp/$job-cups.log" ||
        { tail -n 20 "$tmp/$job-cups.log" >&2; fail "cupsfilter $job"; }
    grep -q "Rendering with $renderer" "$tmp/$job-cups.log" || fail "pdftofc did not render with $renderer"
    # The CUPS driver places the imageable area at its imaging box (top
    # margin 12 pt, left 18 pt past the page-start margin); the application
    # at the printer's origin.
    depth=1
    [ "$quality" != 5 ] || depth=2
    planes "$tmp/out/$job.prn" "$tmp/$job-app" 0 0
    planes "$tmp/$job-cups.prn" "$tmp/$job-cups" 50 $((10 * depth))
    swaths=$("$fcdecode" "$tmp/out/$job.prn" --list | grep -c "dots" || true)
    [ "$swaths" -gt 10 ] || fail "$job: the page printed $swaths swaths"
    count=$(ls "$tmp/$job-app" | wc -l)
    [ "$count" -gt 0 ] && [ "$count" = "$(ls "$tmp/$job-cups" | wc -l)" ] ||
        fail "$job: $count planes from the application, $(ls "$tmp/$job-cups" | wc -l) through CUPS"
    for f in "$tmp/$job-app"/*.pbm; do
        cmp -s "$f" "$tmp/$job-cups/$(basename "$f")" || fail "$job: $(basename "$f") differs"
    done
    echo "$job: $count planes the same"
}

echo "== the same planes through the application and through CUPS"
same_planes colour color 4 ColorModel=CMYK cupsPrintQuality=Normal Resolution=300dpi
same_planes gray monochrome 4 ColorModel=Gray cupsPrintQuality=Normal Resolution=300dpi
same_planes high color 5 ColorModel=CMYK cupsPrintQuality=High Resolution=600x300dpi
# Draft is decided once for both: the printer's draft, ordered dither.
same_planes draft color 3 ColorModel=CMYK cupsPrintQuality=Draft Resolution=300dpi

echo "== Ghostscript when mutool is not installed"
mkdir "$tmp/gsonly"
ln -s "$(command -v gs)" "$tmp/gsonly/gs"
PATH="$tmp/gsonly" PPD="$ppd" "$pdftofc" 1 test doc 1 "ColorModel=CMYK" "$tmp/doc.pdf" \
    >"$tmp/gs.prn" 2>"$tmp/gs.log" || { cat "$tmp/gs.log" >&2; fail "pdftofc with Ghostscript"; }
grep -q "Rendering with Ghostscript.*not installed" "$tmp/gs.log" || fail "the fallback was not logged"
planes "$tmp/gs.prn" "$tmp/gs-planes" 50 10
[ "$(ls "$tmp/gs-planes" | wc -l)" = 4 ] || fail "Ghostscript's page has no four planes"
echo "pdf-planes test passed"
