#!/bin/sh
# The lock paths under concurrency: in each round, PWG Print-Jobs at once
# (all spooled and queued, printed one after the other), PNG jobs
# (each waits until the state with it is saved), cartridge resets (supplies
# set, ink saved), web pages that list the printers and their supplies, and
# a printer added and deleted while the state writer reads the printers.
# After every round the server answers within seconds and no job is left
# unfinished.
# Usage: locks.sh APP FIXTURE TESTDIR [ROUNDS]
set -eu
app=$1 fixture=$2 here=$3 rounds=${4:-5}
command -v curl >/dev/null || { echo "SKIP: curl missing"; exit 77; }

. "$here/../support/app-server.sh"

start_server
"$tmp/$name" add -d p1 -m fc_inkjet -v "file://$tmp/out" || fail "add"
"$fixture" pwg "$tmp/square.pwg"
"$fixture" png "$tmp/small.png"
base="http://localhost:$port"

round=1
while [ $round -le "$rounds" ]; do
    kids=""
    for i in 1 2 3 4 5 6; do
        ipptool -T 30 -d job="r$round-$i" -d quality=3 -f "$tmp/square.pwg" "$(uri)" \
            "$here/print-pwg.test" >/dev/null 2>&1 &
        kids="$kids $!"
        ipptool -T 30 -d op=0x4F03 -d cartridge=black "$(uri)" "$here/carrier.test" \
            >/dev/null 2>&1 &
        kids="$kids $!"
        curl -s -m 30 -o /dev/null "$base/" &
        kids="$kids $!"
        curl -s -m 30 -o /dev/null "$base/p1/supplies" &
        kids="$kids $!"
    done
    for i in 1 2; do
        ipptool -T 30 -d job="png-$round-$i" -d format=image/png -f "$tmp/small.png" "$(uri)" \
            "$here/print-file.test" >/dev/null 2>&1 &
        kids="$kids $!"
    done
    # Printers get ids in turn: p1 has 1, the extra printers the next ones.
    for i in 1 2 3; do
        id=$((1 + 3 * (round - 1) + i))
        "$tmp/$name" add -d "extra$round-$i" -m fc_inkjet -v "file://$tmp/out" >/dev/null 2>&1 &&
            ipptool -T 30 -d id=$id "$(uri "")" "$here/delete-printer.test" >/dev/null 2>&1 || true
    done
    for k in $kids; do wait "$k" || true; done
    n=0
    until ipptool -T 5 -q "$(uri "")" "$here/system.test" 2>/dev/null; do
        [ $n -lt 3 ] || fail "round $round: the server stopped answering"
        n=$((n + 1))
    done
    round=$((round + 1))
done
n=0
while "$tmp/$name" jobs -d p1 | grep -q 'pending\|processing'; do
    [ $n -lt 300 ] || fail "jobs left unfinished: $("$tmp/$name" jobs -d p1 | grep -v completed)"
    sleep 0.1
    n=$((n + 1))
done
server_alive || fail "the server stopped"
"$tmp/$name" printers | grep -q extra && fail "extra printers left: $("$tmp/$name" printers)"
echo "lock paths test passed: $rounds rounds, $("$tmp/$name" jobs -d p1 | grep -c completed) jobs completed, $("$tmp/$name" jobs -d p1 | grep -c aborted) aborted"
