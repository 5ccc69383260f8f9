#!/bin/sh
# Many connections: 600 that send nothing make no thread each, the server
# goes on answering while they are open, and those beyond its bound of 128
# are closed at once (the ones idle longest); a job sent meanwhile prints.
# Usage: connections.sh APP FIXTURE CHECK TESTDIR
set -eu
app=$1 fixture=$2 check=$3 here=$4
command -v python3 >/dev/null || { echo "SKIP: python3 missing"; exit 77; }

. "$here/../support/app-server.sh"

"$fixture" pwg "$tmp/square.pwg"
start_server
"$tmp/$name" add -d p1 -m fc_inkjet -v "file://$tmp/out" || fail "add"
threads() { awk '/^Threads:/ { print $2 }' "/proc/$pid/status"; }

count=600 bound=128
python3 "$here/clients.py" idle "$port" $count 8 >"$tmp/idle.out" &
idle=$!
# Let them all connect.
n=0
until [ "$(grep -c 'Accepted connection' "$tmp/log")" -ge $((count + 1)) ]; do
    [ $n -lt 100 ] || fail "the idle connections were not accepted: $(grep -c 'Accepted connection' "$tmp/log")"
    sleep 0.1
    n=$((n + 1))
done
during=$(threads)
[ "$during" -le 16 ] || fail "$during threads for $count idle connections"
ipptool -T 5 -q "$(uri "")" "$here/system.test" || fail "no answer while $count connections are open"
ipptool -T 10 -d job=busy-server -d format=image/pwg-raster -d quality=4 -f "$tmp/square.pwg" \
    "$(uri)" "$here/print-doc.test" >/dev/null || fail "Print-Job while $count connections are open"
wait "$idle" || fail "the idle client"
read -r closed quick <"$tmp/idle.out"
# Each connection the server opened for itself meanwhile (the two ipptool
# clients) pushed out one more idle one.
[ "$closed" -ge $((count - bound)) ] && [ "$closed" -le $((count - bound + 4)) ] ||
    fail "$closed of $count idle connections were closed, expected about $((count - bound))"
[ "$quick" -ge $((count - bound)) ] || fail "only $quick connections were closed at once"
n=0
until "$tmp/$name" jobs -d p1 | grep -q "completed.*busy-server"; do
    [ $n -lt 100 ] || fail "the job sent among idle connections did not print"
    sleep 0.1
    n=$((n + 1))
done
"$check" square "$tmp/out/busy-server.prn" >/dev/null || fail "the job's picture"
echo "connections test passed: $during threads with $count idle connections, $closed closed"
