#!/bin/sh
# The lock paths under concurrency: in each round, PWG Print-Jobs at once
# (all spooled and queued, printed one after the other), cartridge resets
# (supplies set, a save asked for), web pages that list the printers and
# their supplies, and a printer added and deleted.  After every round the
# server answers within seconds and no job is left unfinished.
# Usage: locks.sh APP FIXTURE TESTDIR [ROUNDS]
set -eu
app=$1 fixture=$2 here=$3 rounds=${4:-5}
command -v curl >/dev/null || { echo "SKIP: curl missing"; exit 77; }

. "$here/../support/app-server.sh"

start_server
"$tmp/$name" add -d p1 -m fc_inkjet -v "file://$tmp/out" || fail "add"
"$fixture" pwg "$tmp/square.pwg"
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
    "$tmp/$name" add -d "extra$round" -m fc_inkjet -v "file://$tmp/out" >/dev/null 2>&1 &&
        "$tmp/$name" delete -d "extra$round" >/dev/null 2>&1 || true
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
echo "lock paths test passed: $rounds rounds, $("$tmp/$name" jobs -d p1 | grep -c completed) jobs completed, $("$tmp/$name" jobs -d p1 | grep -c aborted) aborted"
