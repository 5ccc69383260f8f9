#!/bin/sh
# Each document the printer application cannot print, alone: its job ends
# aborted with a job-state-reason and nothing reaches the device, and the
# next job prints.  A device that refuses bytes aborts the job with one
# message, not one per row.  Cancelling a PDF job stops Ghostscript, and a
# job cancelled while it prints (PDF, PWG raster, PNG) leaves whole pages:
# every page the printer was sent is ejected.
# Usage: faults.sh APP FIXTURE CHECK TESTDIR
set -eu
app=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
fixture=$2 check=$3 here=$4

prefix=fcfault
# The printers write to out/ and to /dev/full.
file_devices=/
. "$here/../support/app-server.sh"
mkdir "$tmp/docs"

for kind in png pdf-long png-huge png-truncated png-random jpeg jpeg-truncated pdf-broken \
    pwg-tall pwg-truncated pwg-huge pwg-long png-big; do
    "$fixture" "$kind" "$tmp/docs/$kind" || fail "fixture $kind"
done

start_server
"$tmp/$name" add -d p1 -m fc_inkjet -v "file://$tmp/out" || fail "add printer"
uri="ipp://localhost:$port/ipp/print/p1"

# KIND FILE FORMAT REASON: PAPPL 1.3 takes any document-format and aborts
# the job of one it has no filter for.
done_after=0
while read -r kind file format reason; do
    # One at a time, each after the job that follows the previous one.
    n=0
    while [ "$("$tmp/$name" jobs -d p1 | grep -c 'completed.*after-')" -lt $done_after ]; do
        [ $n -lt 600 ] || fail "the job after the previous broken one did not complete"
        sleep 0.1
        n=$((n + 1))
    done
    done_after=$((done_after + 1))
    ipptool -q -T 30 -d jobname="$kind" -d format="$format" -d quality=4 \
        -f "$tmp/docs/$file" "$uri" "$here/print.test" || fail "Print-Job $kind"
    id=$("$tmp/$name" jobs -d p1 | awk -v k="$kind" '$4 == k { print $1; exit }')
    [ -n "$id" ] || fail "$kind: no job"
    ipptool -q -d jobid="$id" -d reason="$reason" "$uri" "$here/fault.test" ||
        fail "$kind: $(ipptool -t -d jobid="$id" -d reason="$reason" "$uri" "$here/fault.test" |
            grep -E 'EXPECTED|GOT|job-state')"
    # What was printed of a page that stopped short leaves the printer.
    if [ "$kind" = pwg-truncated ]; then
        "$check" whole "$tmp/out/$kind.prn" 4 >/dev/null || fail "$kind: the short page was not ejected"
    elif [ -s "$tmp/out/$kind.prn" ]; then
        fail "$kind: $(wc -c <"$tmp/out/$kind.prn") bytes reached the device"
    fi
    ipptool -q -d jobname="after-$kind" -d format=image/png -d quality=3 \
        -f "$tmp/docs/png" "$uri" "$here/print.test" || fail "Print-Job after $kind"
done <<LIST
png-huge png-huge image/png document-format-error
png-truncated png-truncated image/png document-format-error
png-random png-random image/png document-format-error
jpeg-as-png jpeg image/png document-format-error
jpeg-truncated jpeg-truncated image/jpeg document-format-error
pdf-broken pdf-broken application/pdf document-format-error
pwg-tall pwg-tall image/pwg-raster document-unprintable-error
pwg-huge pwg-huge image/pwg-raster document-unprintable-error
pwg-truncated pwg-truncated image/pwg-raster document-format-error
unlisted png application/x-fc-unlisted aborted-by-system
LIST
n=0
while [ "$("$tmp/$name" jobs -d p1 | grep -c 'completed.*after-')" -lt 10 ]; do
    [ $n -lt 600 ] || fail "the jobs after the broken ones did not complete"
    sleep 0.1
    n=$((n + 1))
done
for f in "$tmp"/out/after-*.prn; do
    "$check" "$f" 4 1 || fail "$(basename "$f") does not decode"
done

echo "== a device that refuses bytes"
"$tmp/$name" add -d full -m fc_inkjet -v "file:///dev/full" || fail "add printer on /dev/full"
from=$(($(wc -l <"$tmp/log") + 1))
ipptool -q -d jobname=to-full -d format=image/png -d quality=4 -f "$tmp/docs/png" \
    "ipp://localhost:$port/ipp/print/full" "$here/print.test" || fail "Print-Job to /dev/full"
n=0
until "$tmp/$name" jobs -d full | grep -q "aborted.*to-full"; do
    [ $n -lt 300 ] || fail "the job to /dev/full did not end aborted"
    sleep 0.1
    n=$((n + 1))
done
# Job ids count per printer: read the log from the submission on.
lines=$(tail -n +"$from" "$tmp/log" | grep -c "Unable to write" || true)
[ "$lines" -ge 1 ] || fail "the write error was not reported"
# The device's reason, the driver's line and PAPPL's, once each.
tail -n +"$from" "$tmp/log" | grep -q "No space left on device" || fail "the write error has no reason"
[ "$lines" -le 3 ] || fail "the write error was reported $lines times"

# cancel_while_printing NAME FILE FORMAT PAGE: print at high quality, cancel
# once page PAGE has begun; the job ends canceled and every page the printer
# was sent is ejected.
cancel_while_printing() {
    ipptool -q -d jobname="$1" -d format="$3" -d quality=5 -f "$tmp/docs/$2" "$uri" \
        "$here/print.test" || fail "Print-Job $1"
    id=$("$tmp/$name" jobs -d p1 | awk -v n="$1" '$4 == n { print $1 }')
    n=0
    until grep -q "\[Job $id\] Page $4:" "$tmp/log"; do
        [ $n -lt 600 ] || fail "$1 did not start printing"
        sleep 0.05
        n=$((n + 1))
    done
    ipptool -q -d jobid="$id" "$uri" "$here/cancel.test" || fail "Cancel-Job did not cancel $1"
    pages=$("$check" whole "$tmp/out/$1.prn" 4) || fail "$1: the cancel left a page open"
    [ "$pages" -ge "$4" ] || fail "$1: $pages pages printed, page $4 had begun"
    echo "$1: cancelled on page $4, $pages whole page(s) printed"
}

echo "== cancelling a PDF job stops Ghostscript and leaves whole pages"
cancel_while_printing long pdf-long application/pdf 2
n=0
while pgrep -P "$pid" -x gs >/dev/null; do
    [ $n -lt 50 ] || fail "Ghostscript still runs after the job was cancelled"
    sleep 0.1
    n=$((n + 1))
done
echo "== cancelling PWG raster and PNG jobs leaves whole pages"
cancel_while_printing long-pwg pwg-long image/pwg-raster 3
cancel_while_printing big-png png-big image/png 1
echo "faults passed"
