#!/bin/sh
# End-to-end test of fc-printer-app: a server on loopback with its own state
# and spool, a printer on a file: device, a PNG and a PWG raster job decoded
# and checked, supplies before and after, a refused format, the cartridge
# actions, and restarts with the state kept, lost and corrupt.
# Usage: run.sh APP FIXTURE CHECK TESTDIR
set -eu
app=$1 fixture=$2 check=$3 here=$4

. "$here/../support/app-server.sh"

levels() { ipptool "$(uri)" "$here/supplies.test" | tail -n 1 | tr -d ' '; }
# level INDEX LEVELS: one value of a comma-separated list (1 = black).
level() { echo "$2" | cut -d, -f"$1"; }

wait_jobs() {
    n=0
    while [ $n -lt 600 ]; do
        jobs=$("$tmp/$name" jobs -d p1 2>/dev/null || true)
        case "$jobs" in *aborted* | *canceled*) fail "a job failed: $jobs" ;; esac
        done_jobs=$(printf '%s\n' "$jobs" | grep -c completed || true)
        [ "$done_jobs" -ge "$1" ] && return 0
        sleep 0.1
        n=$((n + 1))
    done
    fail "jobs did not complete: $jobs"
}

"$fixture" png "$tmp/halves.png"
"$fixture" pwg "$tmp/square.pwg"
"$fixture" pwg600 "$tmp/square600.pwg"

echo "== server, printer, supplies"
start_server
"$tmp/$name" add -d p1 -m fc_inkjet -v "file://$tmp/out" || fail "add"

echo "== a second server on the same state file or spool does not start"
for other in "$tmp/state:$tmp/spool2" "$tmp/state2:$tmp/spool"; do
    mkdir -p "$tmp/spool2"
    if timeout 20 "$tmp/$name" server -o state-file="${other%%:*}" -o spool-directory="${other#*:}" \
        -o server-port=$((port + 1)) -o listen-hostname=localhost -o log-file="$tmp/log2" \
        >"$tmp/second.out" 2>&1; then
        fail "a second server on ${other%%:*} and ${other#*:} ran"
    fi
    grep -q "in use by another server" "$tmp/second.out" || fail "the second server says: $(cat "$tmp/second.out")"
done
server_alive || fail "the first server stopped"
before=$(levels)
[ "$before" = "100,100,100,100,100,100,100" ] || fail "fresh levels are $before"

echo "== PNG through the app's submit, PWG raster through ipptool"
"$tmp/$name" submit -d p1 -t halves -o print-color-mode=color -o print-quality=normal -o print-scaling=fit "$tmp/halves.png" >/dev/null ||
    fail "submit"
wait_jobs 1
ipptool -d job=square -d quality=4 -f "$tmp/square.pwg" "$(uri)" "$here/print-pwg.test" >/dev/null || fail "Print-Job"
wait_jobs 2
"$check" halves "$tmp/out/halves.prn" || fail "PNG picture"
"$check" square "$tmp/out/square.prn" || fail "PWG picture"

echo "== PNG at high quality (600x300 dpi) keeps its shape"
"$tmp/$name" submit -d p1 -t halves600 -o print-color-mode=color -o print-quality=high "$tmp/halves.png" >/dev/null ||
    fail "submit high"
wait_jobs 3
"$check" halves600 "$tmp/out/halves600.prn" || fail "PNG picture at 600x300 dpi"

echo "== 600x600 dpi PWG raster at high quality prints at 600x300"
ipptool -d job=square600 -d quality=5 -f "$tmp/square600.pwg" "$(uri)" "$here/print-pwg.test" >/dev/null ||
    fail "Print-Job 600x600"
wait_jobs 4
"$check" square600 "$tmp/out/square600.prn" || fail "600x600 picture"

after=$(levels)
for i in 1 2 3 4; do
    [ "$(level $i "$after")" -lt 100 ] || fail "ink $i did not fall: $before -> $after"
done
[ "$(level 5 "$after")" -eq 100 ] || fail "second colour ink used: $after"

echo "== unsupported format refused, server keeps serving"
printf 'not a document\n' >"$tmp/junk.bin"
ipptool -f "$tmp/junk.bin" "$(uri)" "$here/bad-format.test" >/dev/null || fail "unsupported format request"
# PAPPL 1.3 takes the request, then aborts the job; a refusal leaves no job.
n=0
while "$tmp/$name" jobs -d p1 | grep -q "unsupported" &&
    ! "$tmp/$name" jobs -d p1 | grep -q "aborted.*unsupported"; do
    "$tmp/$name" jobs -d p1 | grep -q "completed.*unsupported" && fail "unsupported format printed"
    [ $n -lt 100 ] || fail "unsupported format job neither refused nor aborted"
    sleep 0.1
    n=$((n + 1))
done
ipptool -q "$(uri)" "$here/supplies.test" || fail "server stopped serving"

echo "== cartridge actions"
rm -f "$tmp/out/printer.prn"
ipptool -d op=0x4F01 -d cartridge=black "$(uri)" "$here/carrier.test" >/dev/null || fail "install position"
"$check" carrier "$tmp/out/printer.prn" 0 || fail "install position command"
rm -f "$tmp/out/printer.prn"
ipptool -d op=0x4F02 -d cartridge=black "$(uri)" "$here/carrier.test" >/dev/null || fail "home"
"$check" carrier "$tmp/out/printer.prn" 1 || fail "home command"
ipptool -d op=0x4F03 -d cartridge=black "$(uri)" "$here/carrier.test" >/dev/null || fail "reset black"
reset=$(levels)
[ "$(level 1 "$reset")" -eq 100 ] && [ "$(level 3 "$reset")" = "$(level 3 "$after")" ] ||
    fail "reset of black gave $reset after $after"

echo "== restart keeps printer and levels"
stop_server
start_server
[ "$(levels)" = "$reset" ] || fail "levels after restart: $(levels), before $reset"

echo "== lost and corrupt state files"
for state in lost corrupt; do
    stop_server
    rm -f "$tmp/state"
    if [ $state = corrupt ]; then
        { printf '<Printer id="x\n'; head -c 4096 /dev/urandom; printf '\nFCInkUsed 1 x\n'; } >"$tmp/state"
    fi
    start_server
    "$tmp/$name" add -d p1 -m fc_inkjet -v "file://$tmp/out" || fail "add after $state state"
    [ "$(levels)" = "100,100,100,100,100,100,100" ] || fail "levels after $state state: $(levels)"
done
echo "app test passed"
