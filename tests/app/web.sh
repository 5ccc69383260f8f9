#!/bin/sh
# The web interface in headless chromium (webif_test.py), on a fresh server
# and again after jobs; screenshots of every page go to OUTDIR.
# Usage: web.sh APP FIXTURE TESTDIR OUTDIR
set -eu
app=$1 fixture=$2 here=$3 outdir=$4
command -v chromium >/dev/null || { echo "SKIP: chromium not installed"; exit 77; }
command -v python3 >/dev/null || { echo "SKIP: python3 not installed"; exit 77; }

. "$here/../support/app-server.sh"

rm -rf "$outdir"
mkdir -p "$outdir"
start_server
"$tmp/$name" add -d p1 -m fc_inkjet -v "file://$tmp/out" || fail "add"
base="http://localhost:$port"
python3 "$here/webif_test.py" "$base" p1 "$outdir" || fail "web interface, fresh state"

"$fixture" pwg "$tmp/square.pwg"
ipptool -d job=square -d quality=4 -f "$tmp/square.pwg" "$(uri)" "$here/print-pwg.test" >/dev/null || fail "Print-Job"
n=0
until "$tmp/$name" jobs -d p1 | grep -q .; do
    [ $n -lt 100 ] || break
    sleep 0.1
    n=$((n + 1))
done
n=0
while "$tmp/$name" jobs -d p1 | grep -qv 'completed\|aborted\|canceled'; do
    [ $n -lt 600 ] || fail "jobs did not end"
    sleep 0.1
    n=$((n + 1))
done
python3 "$here/webif_test.py" "$base" p1 "$outdir" --after-jobs || fail "web interface after jobs"
server_alive || fail "the server stopped"
echo "web interface test passed; screenshots in $outdir"
