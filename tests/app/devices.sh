#!/bin/sh
# file: devices and the PDF renderer's lifetime: two jobs of one name in one
# directory (and a link planted in the way) keep apart; a FIFO with a
# reader gets the whole stream, one whose reader leaves ends the job; a
# directory or file removed during a job, and a full device, end the job
# aborted with the reason; the PDF renderer ends with a cancelled job and
# with a server killed by SIGKILL.
# Usage: devices.sh APP FIXTURE CHECK TESTDIR
set -eu
app=$1 fixture=$2 check=$3 here=$4
command -v gs >/dev/null || { echo "SKIP: gs (ghostscript) missing"; exit 77; }

prefix=fcdevtest
# Its printers write in the test directory and to /dev/full.
file_devices=/
. "$here/../support/app-server.sh"

mounted=""
readers=""
devices_cleanup() {
    stop_server
    for p in $readers; do kill "$p" 2>/dev/null || true; done
    # A renderer left by a failure of this test, found by its spool path.
    for p in $(pgrep -f -- "$tmp/spool/" || true); do kill -KILL "$p" 2>/dev/null || true; done
    [ -z "$mounted" ] || umount "$mounted" || true
    cleanup
}
trap devices_cleanup EXIT

# PAGES pages of text and grey, as a PDF.
make_pdf() { # PAGES FILE
    i=0
    while [ $i -lt "$1" ]; do
        printf '%s\n' "/Helvetica findfont 36 scalefont setfont 72 700 moveto (page $i) show" \
            "0.5 setgray 72 72 468 560 rectfill showpage"
        i=$((i + 1))
    done | gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sPAPERSIZE=letter \
        -sOutputFile="$2" - >/dev/null
}
# A plain page, then one that takes the renderer seconds to read and draw
# before it writes any of it.
make_heavy_pdf() { # FILE
    printf '%s\n' "/Helvetica findfont 36 scalefont setfont 72 700 moveto (page 1) show showpage" \
        "0.1 setlinewidth 1 1 200000 { pop rand 612 mod rand 792 mod moveto" \
        "rand 612 mod rand 792 mod rand 612 mod rand 792 mod rand 612 mod rand 792 mod" \
        "curveto stroke } for showpage" |
        gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sPAPERSIZE=letter \
            -sOutputFile="$1" - >/dev/null
}
"$fixture" pwg "$tmp/square.pwg"
make_pdf 12 "$tmp/long.pdf"
make_heavy_pdf "$tmp/heavy.pdf"
printf '%%PDF-1.4\nnot really\n' >"$tmp/broken.pdf"

# print PRINTER JOB FORMAT FILE: prints the new job's id.
print_job() {
    ipptool -d job="$2" -d format="$3" -d quality=4 -f "$4" "$(uri "$1")" "$here/print-doc.test" >/dev/null ||
        fail "Print-Job $2 on $1"
    "$tmp/$name" jobs -d "$1" | awk -v j="$2" '$4 == j && $1 + 0 > id + 0 { id = $1 } END { print id }'
}
# ended PRINTER ID STATE REASON MESSAGE (see job-end.test)
ended() {
    ipptool -q -d jobid="$2" -d state="$3" -d reason="$4" -d message="$5" "$(uri "$1")" \
        "$here/job-end.test" ||
        fail "job $2 on $1: $(ipptool -t -d jobid="$2" -d state="$3" -d reason="$4" \
            -d message="$5" "$(uri "$1")" "$here/job-end.test" | grep -E 'EXPECTED|GOT|job-state')"
}
# mark: note where the log ends, before a job is sent.
mark() { from=$(($(wc -l <"$tmp/log") + 1)); }
# started PRINTER ID: wait for the job's first page (job ids count per
# printer: the log is read from the mark on).
started() {
    n=0
    until tail -n +"$from" "$tmp/log" | grep -q "\[Job $2\] Page 1:"; do
        [ $n -lt 300 ] || fail "job $2 on $1 did not start printing"
        sleep 0.1
        n=$((n + 1))
    done
}
add() { "$tmp/$name" add -d "$1" -m fc_inkjet -v "$2" || fail "add $1 on $2"; }
# Whether process $1 still runs (a zombie no reaper collects does not).
runs() { s=$(ps -o stat= -p "$1" 2>/dev/null) && case $s in Z*) false ;; esac; }

# renderers_of PRINTER JOB: once the job prints, its renderers in $gspids.
renderers_of() {
    started "$1" "$2"
    gspids=$(pgrep -P "$pid" -x "gs|mutool" || true)
    [ -n "$gspids" ] || fail "no renderer while the PDF job prints"
}
# renderers_end WHEN: every process in $gspids gone within 2 s.
renderers_end() {
    n=0
    for p in $gspids; do
        while runs "$p"; do
            [ $n -lt 20 ] || fail "renderer $p still runs $1"
            sleep 0.1
            n=$((n + 1))
        done
    done
}

start_server

echo "== a file that does not exist yet is made by the first job"
add newfile "file://$tmp/new.prn"
id=$(print_job newfile fresh image/pwg-raster "$tmp/square.pwg")
ended newfile "$id" 9 . .
"$check" square "$tmp/new.prn" || fail "the new file's output"
out=$("$tmp/$name" add -d nodir -m fc_inkjet -v "file://$tmp/no-such-dir/x.prn" 2>&1) &&
    fail "a file in a missing directory was accepted"
case $out in *"Device URI refused"*) ;; *) fail "no reason for a missing directory: $out" ;; esac

echo "== two jobs of one name in one directory; a link in the way"
mkdir "$tmp/same"
add same "file://$tmp/same"
id=$(print_job same twice image/pwg-raster "$tmp/square.pwg")
ended same "$id" 9 . .
"$check" square "$tmp/same/twice.prn" || fail "the first job's output"
cp "$tmp/same/twice.prn" "$tmp/twice.first"
id=$(print_job same twice application/pdf "$tmp/broken.pdf")
ended same "$id" 8 document-format-error .
cmp -s "$tmp/twice.first" "$tmp/same/twice.prn" || fail "the second job changed the first one's output"
[ "$(ls "$tmp/same" | grep -c '^twice.*\.prn$')" -eq 2 ] || fail "two jobs did not make two files: $(ls "$tmp/same")"
id=$(print_job same ../escape image/pwg-raster "$tmp/square.pwg")
ended same "$id" 9 . .
[ -f "$tmp/same/.._escape.prn" ] && [ ! -e "$tmp/escape.prn" ] || fail "a job name left the directory"
echo keep >"$tmp/victim"
ln -s "$tmp/victim" "$tmp/same/link.prn"
id=$(print_job same link image/pwg-raster "$tmp/square.pwg")
ended same "$id" 9 . .
[ "$(cat "$tmp/victim")" = keep ] || fail "the job wrote through a link"
"$check" square "$(ls "$tmp"/same/link-*.prn)" || fail "the output beside the link"

echo "== a FIFO with a reader gets the whole stream"
mkfifo "$tmp/fifo"
add fifo "file://$tmp/fifo"
timeout 60 cat "$tmp/fifo" >"$tmp/fifo.out" &
reader=$! readers="$readers $!"
id=$(print_job fifo square image/pwg-raster "$tmp/square.pwg")
ended fifo "$id" 9 . .
wait $reader || fail "the FIFO's reader did not see the end of the stream"
"$check" square "$tmp/fifo.out" || fail "what the FIFO's reader got"

echo "== a FIFO whose reader leaves"
timeout 60 head -c 100 "$tmp/fifo" >/dev/null &
reader=$! readers="$readers $!"
id=$(print_job fifo left application/pdf "$tmp/long.pdf")
ended fifo "$id" 8 aborted-by-system "Broken pipe"
wait $reader || true
server_alive || fail "the server did not outlive the FIFO's reader"

echo "== a directory or file removed during a job"
mkdir "$tmp/gone"
add gone-dir "file://$tmp/gone"
: >"$tmp/single.prn"
add gone-file "file://$tmp/single.prn"
for what in dir file; do
    mark
    id=$(print_job "gone-$what" vanish application/pdf "$tmp/long.pdf")
    started "gone-$what" "$id"
    if [ $what = dir ]; then rm -rf "$tmp/gone"; else rm -f "$tmp/single.prn"; fi
    ended "gone-$what" "$id" 8 aborted-by-system "removed or replaced"
done

echo "== a full device"
add full "file:///dev/full"
id=$(print_job full full image/pwg-raster "$tmp/square.pwg")
ended full "$id" 8 aborted-by-system "No space left on device"
mkdir "$tmp/small"
if mount -t tmpfs -o size=64k,mode=0755 fctest "$tmp/small" 2>/dev/null; then
    mounted=$tmp/small
    # What is left is less than one page.
    head -c 40960 /dev/zero >"$tmp/small/filler" 2>/dev/null || true
    add small "file://$tmp/small"
    id=$(print_job small big application/pdf "$tmp/long.pdf")
    ended small "$id" 8 aborted-by-system "No space left on device"
else
    echo "(no tmpfs: the full file system case is left out)"
fi

echo "== the renderer ends with a cancelled job"
mark
id=$(print_job same cancel application/pdf "$tmp/heavy.pdf")
renderers_of same "$id"
"$tmp/$name" cancel -d same -j "$id" >/dev/null 2>&1 || fail "cancel job $id"
ended same "$id" 7 . .
renderers_end "after its job was cancelled"

echo "== the renderer ends with a server killed by SIGKILL"
mark
id=$(print_job same killed application/pdf "$tmp/heavy.pdf")
renderers_of same "$id"
kill -KILL "$pid"
wait "$pid" 2>/dev/null || true
pid=""
renderers_end "2 s after the server was killed"
echo "devices test passed"
