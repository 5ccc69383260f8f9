#!/bin/sh
# Documents that do not arrive: a client that sends half a PWG document and
# then nothing holds no printer (another client's job prints meanwhile); 30
# seconds after its last byte its job ends aborted with the reason and the
# client is answered client-error-timeout.  Cancelled while its document
# arrives, a job ends canceled at once.  A client that hangs up midway: its
# job ends aborted at once.  None leaves a spool file behind.  (As root) a
# document larger than the spool's room is refused midway, the room kept.
# Usage: upload.sh APP FIXTURE CHECK TESTDIR
set -eu
app=$1 fixture=$2 check=$3 here=$4
command -v python3 >/dev/null || { echo "SKIP: python3 missing"; exit 77; }

. "$here/../support/app-server.sh"

"$fixture" pwg "$tmp/square.pwg"
start_server
"$tmp/$name" add -d p1 -m fc_inkjet -v "file://$tmp/out" || fail "add"

jobs_list() { "$tmp/$name" jobs -d p1; }
job_id() { jobs_list | awk -v n="$1" '$4 == n { print $1 }'; }
# wait_state NAME STATE SECONDS
wait_state() {
    n=0
    until jobs_list | grep -q "^[0-9]*  *$2 .* $1\$"; do
        [ $n -lt $(($3 * 10)) ] || fail "job $1 is not $2 after $3 s: $(jobs_list)"
        sleep 0.1
        n=$((n + 1))
    done
}

echo "== a stalled upload holds nothing and times out"
python3 "$here/clients.py" stall "$port" p1 "$tmp/square.pwg" image/pwg-raster stalled \
    >"$tmp/stall.out" &
stalled=$!
wait_state stalled pending-held 10
ipptool -T 10 -d job=meanwhile -d format=image/pwg-raster -d quality=4 -f "$tmp/square.pwg" \
    "$(uri)" "$here/print-doc.test" >/dev/null || fail "Print-Job during a stalled upload"
wait_state meanwhile completed 10
"$check" square "$tmp/out/meanwhile.prn" >/dev/null || fail "the job printed meanwhile"
jobs_list | grep -q "pending-held .* stalled\$" || fail "the stalled job ended early: $(jobs_list)"
wait "$stalled" || fail "the stalling client"
read -r status waited <"$tmp/stall.out"
[ "$status" = 0x0405 ] || fail "the stalled client was answered $status, not client-error-timeout"
case $waited in 2[89].* | 3[0-5].*) ;; *) fail "the stalled client was answered after $waited s" ;; esac
wait_state stalled aborted 10
ipptool -t -d jobid="$(job_id stalled)" -d reason=aborted-by-system "$(uri)" \
    "$here/../soak/fault.test" >/dev/null || fail "the stalled job's reason"

echo "== a job cancelled while its document arrives ends at once"
python3 "$here/clients.py" stall "$port" p1 "$tmp/square.pwg" image/pwg-raster cancelled \
    >"$tmp/stall2.out" &
stalled=$!
wait_state cancelled pending-held 10
ipptool -T 10 -d op=Cancel-Job -d jobid="$(job_id cancelled)" "$(uri)" "$here/job-op.test" \
    >/dev/null || fail "Cancel-Job of a job whose document arrives"
wait_state cancelled canceled 5
wait "$stalled" || fail "the stalling client"
read -r status waited <"$tmp/stall2.out"
[ "$status" = 0x0404 ] || fail "the cancelled upload was answered $status, not client-error-not-possible"
case $waited in [0-4].*) ;; *) fail "the cancelled upload was answered after $waited s" ;; esac

echo "== a client that hangs up midway"
# Half the document, then the connection closed.
head -c 600 "$tmp/square.pwg" >"$tmp/half.pwg"
python3 - "$port" "$tmp/half.pwg" <<'PY' || fail "the client that hangs up"
import socket, struct, sys
port, path = int(sys.argv[1]), sys.argv[2]
def attr(tag, name, value):
    return struct.pack(">BH", tag, len(name)) + name.encode() + struct.pack(">H", len(value)) + value.encode()
uri = "ipp://localhost:%d/ipp/print/p1" % port
req = struct.pack(">BBHI", 2, 0, 2, 1) + b"\x01" + attr(0x47, "attributes-charset", "utf-8") \
    + attr(0x48, "attributes-natural-language", "en") + attr(0x45, "printer-uri", uri) \
    + attr(0x42, "requesting-user-name", "test") + attr(0x42, "job-name", "gone") \
    + attr(0x49, "document-format", "image/pwg-raster") + b"\x03"
doc = open(path, "rb").read()
s = socket.create_connection(("localhost", port), timeout=5)
s.sendall(("POST /ipp/print/p1 HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/ipp\r\n"
           "Content-Length: %d\r\n\r\n" % (len(req) + 2 * len(doc))).encode() + req + doc)
s.close()
PY
wait_state gone aborted 5
ipptool -t -d jobid="$(job_id gone)" -d reason=aborted-by-system "$(uri)" \
    "$here/../soak/fault.test" >/dev/null || fail "the abandoned job's reason"
for job in stalled cancelled gone; do
    [ ! -s "$tmp/out/$job.prn" ] || fail "$job printed without its document"
done
left=$(ls "$tmp/spool" | grep -c '\.pwg$' || true)
[ "$left" -eq 0 ] || fail "spool files left behind: $(ls "$tmp/spool")"
server_alive || fail "the server stopped"

if [ "$(id -u)" -eq 0 ] && mount -t tmpfs -o size=16m fcspool "$tmp/spool" 2>/dev/null; then
    echo "== a document larger than the spool's room is refused"
    trap 'stop_server; umount "$tmp/spool" 2>/dev/null || true; cleanup' EXIT
    stop_server
    start_server
    status=$(python3 "$here/clients.py" flood "$port" p1 40 flood) || fail "the flooding client"
    case $status in 0x0409 | closed) ;; *) fail "a flood of 40 MiB was answered $status" ;; esac
    wait_state flood aborted 10
    ipptool -t -d jobid="$(job_id flood)" -d reason=aborted-by-system "$(uri)" \
        "$here/../soak/fault.test" >/dev/null || fail "the flood's reason"
    grep -q "The spool is full" "$tmp/log" || fail "no reason logged for the flood"
    [ ! -s "$tmp/out/flood.prn" ] || fail "the flood printed"
    used=$(df -k --output=used "$tmp/spool" | tail -n 1)
    [ "$used" -lt 1024 ] || fail "the flood left $used KiB in the spool"
    ipptool -T 10 -d job=after -d format=image/pwg-raster -d quality=4 -f "$tmp/square.pwg" \
        "$(uri)" "$here/print-doc.test" >/dev/null || fail "Print-Job after the flood"
    wait_state after completed 10
    stop_server
    umount "$tmp/spool"
else
    echo "(not root, or no tmpfs: the spool's room is not tried)"
fi
echo "upload test passed"
