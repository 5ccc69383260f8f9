#!/bin/sh
# CUPS's IPP Everywhere self-certification suite (ipp-everywhere.test, with
# the ipp-2.0 and ipp-1.1 tests it includes) and its IPP/2.1 suite
# (ipp-2.1.test) against fc-printer-app on loopback, right after the printer
# is added, with every sample document they name made here: JPEG and PDF by
# Ghostscript, PWG raster by the fixture.  Passes with no failed test.
# Usage: everywhere.sh APP FIXTURE TESTDIR [OUTDIR]
set -eu
app=$1 fixture=$(realpath "$2") here=$(realpath "$3") outdir=${4:-}
suites=/usr/share/cups/ipptool
[ -f "$suites/ipp-everywhere.test" ] || { echo "SKIP: $suites/ipp-everywhere.test missing"; exit 77; }
command -v gs >/dev/null || { echo "SKIP: gs (ghostscript) missing"; exit 77; }

. "$here/../support/app-server.sh"

docs=$tmp/docs
mkdir "$docs"
cp "$suites/ipp-everywhere.test" "$suites/ipp-2.1.test" "$suites/ipp-2.0.test" \
    "$suites/ipp-1.1.test" "$docs/"
cp "$suites/color.jpg" "$suites/gray.jpg" "$suites"/document-*.p* "$docs/" 2>/dev/null || true

# A page of text and colour blocks in PostScript, for Ghostscript.
page_ps() {
    cat <<'PS'
/Helvetica findfont 36 scalefont setfont
72 700 moveto (fc-printer-app test page) show
0 0 1 setrgbcolor 72 400 150 150 rectfill
1 0 0 setrgbcolor 250 400 150 150 rectfill
0.5 setgray 428 400 110 150 rectfill
showpage
PS
}
make_pdf() { # MEDIA-POINTS FILE
    page_ps | gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite $1 -sOutputFile="$2" - >/dev/null
}
make_jpeg() { # DEVICE FILE
    page_ps | gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=$1 -r50 -dDEVICEWIDTHPOINTS=288 \
        -dDEVICEHEIGHTPOINTS=432 -sOutputFile="$2" - >/dev/null
}
[ -f "$docs/color.jpg" ] || make_jpeg jpeg "$docs/color.jpg"
[ -f "$docs/gray.jpg" ] || make_jpeg jpeggray "$docs/gray.jpg"
[ -f "$docs/document-letter.pdf" ] || make_pdf "-sPAPERSIZE=letter" "$docs/document-letter.pdf"
[ -f "$docs/document-a4.pdf" ] || make_pdf "-sPAPERSIZE=a4" "$docs/document-a4.pdf"
[ -f "$docs/document-letter.ps" ] || page_ps >"$docs/document-letter.ps"
[ -f "$docs/document-a4.ps" ] || page_ps >"$docs/document-a4.ps"

# PWG raster samples.  ipptool wants every file the suite names to exist,
# though it prints only those at the resolutions and in the types the
# printer lists: those are real pages, the others stay empty.
for dpi in 150 180 300 360 600 720; do
    for type in black-1 sgray-8 srgb-8 srgb-16 cmyk-8; do
        dir=$docs/pwg-raster-samples-${dpi}dpi/$type
        mkdir -p "$dir"
        t=$(echo "$type" | tr - _)
        for doc in color.jpg-4x6:na_index-4x6_4x6in gray.jpg-4x6:na_index-4x6_4x6in \
            document-letter:na_letter_8.5x11in document-a4:iso_a4_210x297mm \
            onepage-letter:na_letter_8.5x11in onepage-a4:iso_a4_210x297mm; do
            file=$dir/${doc%%:*}-$type-${dpi}dpi.pwg
            case $dpi:$type in
            150:srgb-16 | 180:* | 360:* | 720:* | *:srgb-16) : >"$file" ;;
            *) "$fixture" sample "$t" "$dpi" "${doc#*:}" "$file" ;;
            esac
        done
    done
done

start_server
# No pause after adding: the suites see the printer in its first second.
"$tmp/$name" add -d p1 -m fc_inkjet -v "file://$tmp/out" || fail "add"

cd "$docs"
run_suite() { # SUITE REPORT
    result=0
    ipptool -tIf "$docs/document-letter.pdf" -T 30 "$(uri)" "$1" >"$tmp/$2" 2>&1 || result=$?
    [ -z "$outdir" ] || { mkdir -p "$outdir" && cp "$tmp/$2" "$outdir/"; }
    server_alive || fail "the server stopped during $1"
    failed=$(grep -c '\[FAIL\]' "$tmp/$2" || true)
    passed=$(grep -c '\[PASS\]' "$tmp/$2" || true)
    echo "$1: $passed passed, $failed failed (exit status $result)"
    [ "$result" -eq 0 ] && [ "$failed" -eq 0 ] && [ "$passed" -gt 0 ] || {
        grep -B2 -A12 '\[FAIL\]' "$tmp/$2" | head -n 200 >&2
        fail "$1 reported failures"
    }
}
run_suite ipp-everywhere.test everywhere.txt
run_suite ipp-2.1.test ipp-2.1.txt
# Every job the suite sent ends, and none of its sample documents may end
# aborted.  The jobs the suite cancels on purpose are left out.
n=0
while "$tmp/$name" jobs -d p1 | grep -q 'pending\|processing\|held'; do
    [ $n -lt 1200 ] || fail "the suite's jobs did not end: $("$tmp/$name" jobs -d p1 | grep -v completed)"
    sleep 0.1
    n=$((n + 1))
done
jobs=$("$tmp/$name" jobs -d p1)
echo "jobs: $(printf '%s\n' "$jobs" | grep -c completed) completed, $(printf '%s\n' "$jobs" | grep -c canceled) canceled"
aborted=$(printf '%s\n' "$jobs" |
    awk '$2 == "aborted" && $4 ~ /^(color\.jpg|gray\.jpg|document-|onepage-)/ { print $1 }')
[ -z "$aborted" ] || { grep -E '^E ' "$tmp/log" | tail -n 20 >&2; fail "jobs aborted: $aborted"; }
echo "ipp-everywhere.test and ipp-2.1.test passed"
