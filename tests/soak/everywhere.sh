#!/bin/sh
# Through CUPS as users print: a private cupsd on loopback with a driverless
# queue (lpadmin -m everywhere) pointed at the printer application; PDF,
# JPEG, PNG, PWG and URF documents at draft, normal and high quality each
# complete in both and the stream the printer got decodes.
# Usage: everywhere.sh APP FIXTURE CHECK TESTDIR
set -eu
app=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
fixture=$2 check=$3 here=$4

prefix=fcevery
. "$here/../support/app-server.sh"
mkdir "$tmp/docs"
chmod 755 "$tmp" "$tmp/docs"
. "$here/../support/private-cupsd.sh"

trap 'stop_private_cupsd; cleanup' EXIT

cups_fail() {
    grep -E '^[EW] ' "$tmp/cups/log/error_log" 2>/dev/null | tail -n 20 >&2 || true
    fail "$@"
}

start_cupsd() {
    cport=$((20000 + ($$ * 13 + 211) % 30000))
    start_private_cupsd "$tmp/cups" "127.0.0.1:$cport" || cups_fail "cupsd did not start"
    export CUPS_SERVER="127.0.0.1:$cport" CUPS_ENCRYPTION=Never
}

for kind in pdf jpeg png pwg urf; do
    "$fixture" "$kind" "$tmp/docs/doc.$kind" || fail "fixture $kind"
done
chmod 644 "$tmp/docs"/*

start_server
"$tmp/$name" add -d p1 -m fc_inkjet -v "file://$tmp/out" || fail "add printer"
start_cupsd
lpadmin -p fcq -E -v "ipp://localhost:$port/ipp/print/p1" -m everywhere ||
    cups_fail "lpadmin -m everywhere"

count=0
for kind in pdf jpeg png pwg urf; do
    for quality in draft:3 normal:4 high:5; do
        lp -d fcq -t "$kind-${quality%:*}" -o print-quality="${quality#*:}" \
            -o print-color-mode=color "$tmp/docs/doc.$kind" >/dev/null ||
            cups_fail "lp $kind at ${quality%:*}"
        count=$((count + 1))
    done
done

# Every job leaves CUPS's queue, then every one completed at the printer.
n=0
while [ -n "$(lpstat -W not-completed -o fcq 2>/dev/null)" ]; do
    [ $n -lt 1800 ] || cups_fail "CUPS jobs did not finish: $(lpstat -W not-completed -o fcq)"
    sleep 0.2
    n=$((n + 1))
done
# CUPS may be done with a job the printer has queued and not yet printed.
n=0
while "$tmp/$name" jobs -d p1 | grep -q 'pending\|processing\|held'; do
    [ $n -lt 600 ] || cups_fail "the printer's jobs did not finish: $("$tmp/$name" jobs -d p1)"
    sleep 0.1
    n=$((n + 1))
done
states=$("$tmp/$name" jobs -d p1)
[ "$(printf '%s\n' "$states" | grep -c completed)" -eq "$count" ] ||
    cups_fail "not every job completed at the printer: $states"
for kind in pdf jpeg png pwg urf; do
    pages=1
    [ $kind = pdf ] && pages=2
    for quality in draft normal high; do
        "$check" "$tmp/out/$kind-$quality.prn" 4 $pages || fail "$kind at $quality does not decode"
    done
done
echo "everywhere queue passed: $count jobs"
