#!/bin/sh
# The queue: six jobs queued behind a busy printer start in the order they
# were submitted, each once; PWG and URF jobs sent together are all taken
# (none turned away busy) and all print; URF from Ghostscript's urf and
# appleraster devices and from CUPS's filters prints the picture it holds;
# a job held for ever waits for Release-Job, one held until a time prints
# once that time has come and not before, whatever else prints meanwhile;
# jobs that arrive while the printer holds new jobs wait for their release.
# Usage: queue.sh APP FIXTURE CHECK TESTDIR
set -eu
app=$1 fixture=$2 check=$3 here=$4
command -v gs >/dev/null || { echo "SKIP: gs (ghostscript) missing"; exit 77; }

. "$here/../support/app-server.sh"

# print NAME FORMAT FILE: a monochrome Print-Job at normal quality.
print() {
    ipptool -T 30 -d job="$1" -d format="$2" -d quality=4 -f "$3" "$(uri)" \
        "$here/print-doc.test" >/dev/null || fail "Print-Job $1 ($2) was not taken"
}
printer_op() { ipptool -T 10 -d op="$1" "$(uri)" "$here/printer-op.test" >/dev/null || fail "$1"; }
jobs_list() { "$tmp/$name" jobs -d p1; }
wait_completed() { # COUNT
    n=0
    while [ "$(jobs_list | grep -c completed)" -lt "$1" ]; do
        jobs_list | grep -q 'aborted\|canceled' && fail "a job failed: $(jobs_list)"
        [ $n -lt 600 ] || fail "jobs did not complete: $(jobs_list)"
        sleep 0.1
        n=$((n + 1))
    done
}
# The ids of the jobs as they started, one a line.
start_order() { sed -n 's/.*\[Job \([0-9]*\)\] Starting print job.*/\1/p' "$tmp/log"; }

# A one-inch black square, 300 x 300 dots at 300 dpi where the square check
# looks for it, on an A4 page (2479 pixels wide, not a whole number of
# bytes at one bit a pixel), and a hatch at the right edge that keeps every
# row's coding busy up to its last byte (cut by the margin when printed).
cat >"$tmp/square.ps" <<'PS'
%!PS
<< /PageSize [595 842] >> setpagedevice
0 setgray 144.1 500 71.8 72 rectfill
0 1 841 { /y exch def 590 y 1 0.5 rectfill 592 y 1 0.5 rectfill 594 y 1 0.5 rectfill } for
showpage
PS
gs_raster() { # DEVICE FILE [OPTIONS]
    dev=$1 out=$2
    shift 2
    gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE="$dev" -r300 "$@" -sOutputFile="$out" \
        "$tmp/square.ps" >/dev/null 2>&1 || fail "Ghostscript's $dev device"
}
gs_raster urf "$tmp/gs.urf"
gs_raster appleraster "$tmp/apple.urf"
gs_raster appleraster "$tmp/apple8.urf" -dcupsColorSpace=18 -dcupsBitsPerColor=8
"$fixture" pwg "$tmp/square.pwg"
# A twelve-page PDF for the busy printer.
i=0
while [ $i -lt 12 ]; do
    printf '0 setgray 72 72 400 600 rectfill showpage\n'
    i=$((i + 1))
done | gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sOutputFile="$tmp/long.pdf" - \
    >/dev/null 2>&1 || fail "Ghostscript's pdfwrite device"

start_server
"$tmp/$name" add -d p1 -m fc_inkjet -v "file://$tmp/out" || fail "add"

echo "== six jobs queued behind a busy printer start in submission order"
print busy application/pdf "$tmp/long.pdf"
# Paused while it prints: the busy job ends, the next ones wait, and resuming
# starts them one by one, as the end of a job does.
printer_op Pause-Printer
for i in 1 2 3 4 5 6; do
    if [ $((i % 2)) -eq 1 ]; then print "q$i" image/pwg-raster "$tmp/square.pwg"; else
        print "q$i" image/urf "$tmp/gs.urf"
    fi
done
n=0
until jobs_list | grep -q 'completed.*busy'; do
    [ $n -lt 600 ] || fail "the busy job did not end: $(jobs_list)"
    sleep 0.1
    n=$((n + 1))
done
[ "$(jobs_list | grep -c pending)" -eq 6 ] || fail "six jobs should be waiting: $(jobs_list)"
printer_op Resume-Printer
wait_completed 7
order=$(start_order | tr '\n' ' ')
[ "$order" = "1 2 3 4 5 6 7 " ] || fail "jobs started in the order $order"
for i in 1 3 5; do "$check" square "$tmp/out/q$i.prn" >/dev/null || fail "q$i (PWG) picture"; done
for i in 2 4 6; do "$check" square "$tmp/out/q$i.prn" >/dev/null || fail "q$i (URF) picture"; done

echo "== PWG and URF jobs sent at once are all taken and all print"
kids=""
for i in 1 2 3 4; do
    print "pwg$i" image/pwg-raster "$tmp/square.pwg" &
    kids="$kids $!"
    print "urf$i" image/urf "$tmp/apple.urf" &
    kids="$kids $!"
done
for k in $kids; do wait "$k" || fail "a raster Print-Job sent with others was refused"; done
wait_completed 15
for i in 1 2 3 4; do
    "$check" square "$tmp/out/pwg$i.prn" >/dev/null || fail "pwg$i picture"
    "$check" square "$tmp/out/urf$i.prn" >/dev/null || fail "urf$i picture"
done
dups=$(start_order | sort | uniq -d | tr '\n' ' ')
[ -z "$dups" ] || fail "jobs started twice: $dups"

echo "== URF from Ghostscript's urf and appleraster devices, one bit and eight"
print gs-urf image/urf "$tmp/gs.urf"
print apple-urf image/urf "$tmp/apple.urf"
print apple8-urf image/urf "$tmp/apple8.urf"
done_count=18
# CUPS's own route to URF: Ghostscript's CUPS raster through rastertopwg.
if command -v cupsfilter >/dev/null || [ -x /usr/sbin/cupsfilter ]; then
    gs_raster cups "$tmp/sq.ras" -dcupsColorSpace=18 -dcupsBitsPerColor=8
    PATH=$PATH:/usr/sbin cupsfilter -i application/vnd.cups-raster -m image/urf "$tmp/sq.ras" \
        >"$tmp/cups.urf" 2>"$tmp/cupsfilter.log" || fail "cupsfilter: $(tail -n 3 "$tmp/cupsfilter.log")"
    print cups-urf image/urf "$tmp/cups.urf"
    done_count=19
else
    echo "note: cupsfilter not installed; CUPS's URF not tried"
fi
wait_completed $done_count
for job in gs-urf apple-urf apple8-urf; do
    "$check" square "$tmp/out/$job.prn" >/dev/null || fail "$job picture"
done
[ $done_count -eq 18 ] || "$check" square "$tmp/out/cups-urf.prn" >/dev/null || fail "cups-urf picture"

echo "== held jobs wait for their release or their time"
ipptool -T 10 -d job=forever -d format=image/pwg-raster -d hold=indefinite -f "$tmp/square.pwg" \
    "$(uri)" "$here/print-hold.test" >/dev/null || fail "Print-Job held for ever"
until=$(date -u -d '+3 seconds' +%Y-%m-%dT%H:%M:%SZ)
ipptool -T 10 -d job=timed -d format=image/pwg-raster -d until="$until" -f "$tmp/square.pwg" \
    "$(uri)" "$here/print-hold-time.test" >/dev/null || fail "Print-Job held until $until"
held=$(jobs_list | awk '$4 == "forever" { print $1 }')
timed=$(jobs_list | awk '$4 == "timed" { print $1 }')
# A job printing meanwhile looks at the queue: neither is released by it.
print after-held image/pwg-raster "$tmp/square.pwg"
wait_completed $((done_count + 1))
jobs_list | grep -q "^$timed  *pending-held" || fail "the timed job did not wait for its time: $(jobs_list)"
# The queue is looked at every 10 seconds.
n=0
until jobs_list | grep -q "^$timed .*completed"; do
    [ $n -lt 200 ] || fail "the timed job was not released at its time: $(jobs_list)"
    sleep 0.1
    n=$((n + 1))
done
jobs_list | grep -q "^$held  *pending-held" || fail "the job held for ever was released: $(jobs_list)"
ipptool -T 10 -d op=Release-Job -d jobid="$held" "$(uri)" "$here/job-op.test" >/dev/null ||
    fail "Release-Job"
wait_completed $((done_count + 3))

echo "== new jobs held while the printer holds them, released with them"
printer_op Hold-New-Jobs
print while-holding image/urf "$tmp/gs.urf"
sleep 1
jobs_list | grep -q "pending-held .* while-holding\$" || fail "the new job was not held: $(jobs_list)"
printer_op Release-Held-New-Jobs
wait_completed $((done_count + 4))
"$check" square "$tmp/out/while-holding.prn" >/dev/null || fail "while-holding picture"
server_alive || fail "the server stopped"
echo "queue test passed"
