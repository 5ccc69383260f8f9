#!/bin/sh
# fcdecode and fcformat as a user runs them on real files, devices and
# FIFOs: what each must say and the status it must end with.
# Usage: tools_as_user.sh FCFORMAT FCDECODE WORKDIR
set -u
FCFORMAT=$1
FCDECODE=$2
WORK=$3
rm -rf "$WORK" && mkdir -p "$WORK" && cd "$WORK" || exit 1
failures=0

# expect RC PATTERN COMMAND...: the command ends with RC and its standard
# error matches the grep pattern (empty: anything).
expect() {
    want=$1 pattern=$2
    shift 2
    timeout 60 "$@" >out 2>err
    rc=$?
    if [ "$rc" != "$want" ] || { [ -n "$pattern" ] && ! grep -q -- "$pattern" err; }; then
        echo "FAIL: $*: exit $rc (wanted $want), stderr:" >&2
        cat err >&2
        failures=$((failures + 1))
    fi
}

# absent FILE...: none of them exists.
absent() {
    for f in "$@"; do
        if [ -e "$f" ]; then
            echo "FAIL: $f was left behind" >&2
            failures=$((failures + 1))
        fi
    done
}

"$FCFORMAT" --test-page -o page.prn >/dev/null || exit 1
cat page.prn page.prn >two.prn

# Endless input that is no stream stops at once, with its fault.
expect 1 "/dev/zero: offset 0: expected ESC" "$FCDECODE" /dev/zero
expect 1 "standard input: offset 0: expected ESC" sh -c "\"$FCDECODE\" - </dev/zero"

# A device or FIFO takes one picture; nothing is written beside it.
mkfifo picture
expect 1 "picture: takes one picture" "$FCDECODE" --png picture two.prn
expect 1 "/dev/null: takes one picture" "$FCDECODE" --png /dev/null two.prn
absent picture-1 picture-2
expect 0 "" "$FCDECODE" --png /dev/null page.prn
printf 'P1\n16 2\n1010101010101010\n0101010101010101\n' >dots.pbm
expect 1 "/dev/null: takes one picture" "$FCFORMAT" dots.pbm dots.pbm -o doc.prn --preview /dev/null
absent doc.prn

# A run's plane files appear together or not at all.
mkdir -p planes/page-002-plane-0.pbm
expect 1 "page-002-plane-0.pbm: is a directory" "$FCDECODE" --planes-out planes two.prn
absent planes/page-001-plane-0.pbm planes/page-001-plane-3.pbm
expect 1 "" "$FCDECODE" --png pictures.png --planes-out /dev/full/planes two.prn
# ... also when there are more of them than descriptors to hold them open.
"$FCFORMAT" --test-page --planes 1 --width 64 -o small.prn >/dev/null || exit 1
i=0
while [ $i -lt 100 ]; do cat small.prn; i=$((i + 1)); done >hundred.prn
expect 0 "" sh -c "ulimit -n 48 && exec \"\$0\" --planes-out hundred --png hundred.png hundred.prn" "$FCDECODE"
[ "$(ls hundred | wc -l)" -eq 100 ] || { echo "FAIL: not 100 plane files" >&2; failures=$((failures + 1)); }

# A stream cut between commands: what is there is written, and the status says so.
size=$(wc -c <page.prn)
head -c $((size - 4)) page.prn >cut.prn # the eject gone
expect 3 "cut.prn: stream ends inside a page (page 1" "$FCDECODE" --png cut.png cut.prn
[ -s cut.png ] || { echo "FAIL: no picture of the cut page" >&2; failures=$((failures + 1)); }
head -c $((size + size - 4)) two.prn >cut2.prn
expect 3 "stream ends inside a page (page 2" "$FCDECODE" --list cut2.prn

# A reader that quits: a message and a failing status, not a silent death.
mkfifo stream
(head -c 100 stream >/dev/null &)
expect 1 "stream: write error: Broken pipe" "$FCFORMAT" --test-page -o stream
# The pipe's status is fcformat's, kept in a file.
expect 1 "standard output: write error: Broken pipe" \
    sh -c "{ \"\$0\" --test-page -o -; echo \$? >piped.rc; } | head -c 10 >/dev/null; exit \$(cat piped.rc)" "$FCFORMAT"
expect 1 "/dev/full: write error: No space left" "$FCFORMAT" --test-page -o /dev/full

# A page placed far on the paper: listed whole, pictured as its inked area.
"$FCFORMAT" --test-page --top 30000 --left 30000 -o far.prn --save-planes far >/dev/null || exit 1
expect 0 "" "$FCDECODE" --list far.prn
expect 0 "page 1 lies far on the paper: its picture holds the inked area alone, 1280 x 880 dots from raster row 30000, column 30000" \
    "$FCDECODE" --png far.png far.prn
expect 0 "" "$FCDECODE" --check far far.prn

if [ "$failures" -ne 0 ]; then
    echo "$failures case(s) failed" >&2
    exit 1
fi
echo "all cases passed"
