#!/bin/sh
# A printer added while the server runs is on DNS-SD within 5 s, as
# _ipp._tcp with its TXT keys, and leaves it when deleted.  Everything runs
# in a network namespace of the test's own (a veth pair whose two ends are
# both in it, its own dbus-daemon and avahi-daemon on one end, /run a
# private tmpfs), so no packet leaves the machine.  Needs root; skipped (77)
# otherwise.
# Usage: dnssd.sh APP TESTDIR
set -eu
app=$1 here=$(realpath "$2")

if [ "${FCAPP_DNSSD_INSIDE:-}" != yes ]; then
    [ "$(id -u)" = 0 ] || { echo "SKIP: needs root (network namespace)"; exit 77; }
    for tool in ip dbus-daemon avahi-daemon avahi-browse; do
        command -v "$tool" >/dev/null || { echo "FAIL: $tool missing (scripts/deps/app.txt)" >&2; exit 1; }
    done
    ns=fcdnssd$$
    ip netns add "$ns"
    trap 'ip netns pids "$ns" 2>/dev/null | xargs -r kill -KILL 2>/dev/null; ip netns delete "$ns"' EXIT
    FCAPP_DNSSD_INSIDE=yes timeout 150 ip netns exec "$ns" unshare --mount --propagation private \
        sh "$0" "$app" "$here"
    exit $?
fi

# Inside the namespace.  A private /run: the daemons' pid files, sockets and
# the server's local socket stay out of the host's.
mount -t tmpfs -o mode=0755 fcdnssd /run
mkdir -p /run/avahi-daemon /run/dbus
ip link set lo up
ip link add fcdns0 type veth peer name fcdns1
ip link set fcdns0 up
ip link set fcdns1 up
ip addr add 192.168.231.1/24 dev fcdns0

prefix=fcdnssd log_level=debug
. "$here/../support/app-server.sh"

cat >"$tmp/dbus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$tmp/dbus.sock</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="root"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
EOF
cat >"$tmp/avahi.conf" <<EOF
[server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=fcdns0
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
[reflector]
enable-reflector=no
EOF
dbus-daemon --config-file="$tmp/dbus.conf" --nofork --nopidfile >"$tmp/dbus.log" 2>&1 &
dbus_pid=$!
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$tmp/dbus.sock"
n=0
until [ -S "$tmp/dbus.sock" ]; do
    [ $n -lt 50 ] || fail "dbus-daemon did not start: $(cat "$tmp/dbus.log")"
    sleep 0.1
    n=$((n + 1))
done
avahi-daemon -f "$tmp/avahi.conf" --no-drop-root --no-chroot --no-rlimits >"$tmp/avahi.log" 2>&1 &
avahi_pid=$!
n=0
until grep -q "Server startup complete" "$tmp/avahi.log"; do
    [ $n -lt 100 ] || fail "avahi-daemon did not start: $(cat "$tmp/avahi.log")"
    sleep 0.1
    n=$((n + 1))
done
stop_daemons() {
    stop_server
    kill "$avahi_pid" "$dbus_pid" 2>/dev/null || true
    wait "$avahi_pid" "$dbus_pid" 2>/dev/null || true
}
trap 'stop_daemons; cleanup' EXIT

# One browser from before the first printer is added: its lines ('+' new,
# '=' resolved with the TXT record, '-' withdrawn) in browse.txt.
avahi-browse -rpk _ipp._tcp >"$tmp/browse.txt" 2>"$tmp/browse.err" &
browse_pid=$!
trap 'kill "$browse_pid" 2>/dev/null || true; stop_daemons; cleanup' EXIT
now_ms() { date +%s%3N; }
# Waits until a browse.txt line starting with KIND for PRINTER (and matching
# PATTERN, if given) is there, at most 5 s after SINCE (milliseconds).
wait_for() { # KIND PRINTER SINCE [PATTERN]
    while ! grep "^$1;[^;]*;IPv4;$2;_ipp._tcp;" "$tmp/browse.txt" | grep -q -- "${4:-}"; do
        [ $(($(now_ms) - $3)) -lt 5000 ] ||
            fail "no '$1' record for $2 ${4:-} on DNS-SD within 5 s: $(cat "$tmp/browse.txt")"
        sleep 0.1
    done
    echo "$2: '$1' on DNS-SD after $(($(now_ms) - $3)) ms"
}

start_server
t=$(now_ms)
"$tmp/$name" add -d p1 -m fc_inkjet -v "file://$tmp/out" || fail "add p1"
wait_for = p1 "$t"
record=$(grep "^=;[^;]*;IPv4;p1;_ipp._tcp;" "$tmp/browse.txt" | head -n 1)
for key in rp=ipp/print/p1 "ty=fc two-cartridge inkjet" pdl=image/pwg-raster URF=V1.5 UUID= \
    Color=T Duplex=F txtvers=1 kind=document; do
    case $record in
    *"\"$key"*) ;;
    *) fail "TXT of p1 lacks $key: $record" ;;
    esac
done

# A second one, and the first deleted: only the first is withdrawn.
t=$(now_ms)
"$tmp/$name" add -d p2 -m fc_inkjet -v "file://$tmp/out" || fail "add p2"
wait_for = p2 "$t"
t=$(now_ms)
"$tmp/$name" delete -d p1 || fail "delete p1"
wait_for - p1 "$t"
! grep -q "^-;[^;]*;IPv4;p2;" "$tmp/browse.txt" || fail "p2 left DNS-SD with p1"

# A new location is in the TXT record's note (a fresh look-up: the running
# browser reports a service once).
t=$(now_ms)
"$tmp/$name" modify -d p2 -o "printer-location='Room 7'" || fail "modify p2"
until avahi-browse -rptk _ipp._tcp 2>/dev/null | grep "^=;[^;]*;IPv4;p2;" | grep -q '"note=Room 7"'; do
    [ $(($(now_ms) - t)) -lt 5000 ] || fail "p2's note is not its new location within 5 s"
    sleep 0.1
done
echo "p2: new note on DNS-SD after $(($(now_ms) - t)) ms"
echo "DNS-SD: runtime printers advertised, updated and withdrawn"
