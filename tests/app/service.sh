#!/bin/sh
# The systemd unit: systemd-analyze verify accepts it, and its ExecStart
# line, run as the unit runs it (paths moved under a scratch root, a port
# and a program name of the test's own), starts a server on a fresh
# install that serves, keeps its state through kill -9 during a job, and
# removes its local socket on SIGTERM.  Also: "devices" ends normally
# without Avahi.
# Usage: service.sh APP UNIT FIXTURE TESTDIR
set -eu
app=$1 unit=$2 fixture=$3 here=$4
command -v systemd-analyze >/dev/null || { echo "SKIP: systemd-analyze missing"; exit 77; }

. "$here/../support/app-server.sh"

# The unit as installed, its program where the build put it.
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
bin=${exec_start%% *}
sed "s|^ExecStart=$bin|ExecStart=$app|" "$unit" >"$tmp/fc-printer-app.service"
# (its Documentation= man page is checked where the package installs it)
systemd-analyze verify --man=no "$tmp/fc-printer-app.service" || fail "systemd-analyze verify"

# The same line on a fresh install: nothing under the state or spool
# directories but what systemd's StateDirectory= makes.
root=$tmp/root
mkdir -p "$root/var/lib/fc-printer-app" "$root/var/spool"
port=$((20000 + ($$ * 11) % 30000))
line=$(printf '%s\n' "$exec_start" | sed -e "s|^$bin|$tmp/$name|" -e "s|/var/|$root/var/|g" \
    -e "s|server-port=[0-9]*|server-port=$port -o listen-hostname=localhost|" -e "s|log-file=-|log-file=$tmp/log|")
sock=$( [ "$(id -u)" = 0 ] && echo "/run/$name.sock" || echo "$tmp/$name$(id -u).sock")
run_unit() {
    # shellcheck disable=SC2086
    $line >"$tmp/server.out" 2>&1 &
    pid=$!
    n=0
    until ipptool -q "$(uri "")" "$here/system.test" 2>/dev/null; do
        kill -0 "$pid" 2>/dev/null || { cat "$tmp/server.out" >&2; fail "the unit's server exited"; }
        [ $n -lt 100 ] || fail "the unit's server did not answer"
        sleep 0.1
        n=$((n + 1))
    done
}
run_unit
[ -S "$sock" ] || fail "no local socket at $sock"
[ -d "$root/var/spool/fc-printer-app" ] || fail "no spool directory"
"$tmp/$name" add -d p1 -m fc_inkjet -v "file://$tmp/out" || fail "add through the local socket"

# kill -9 while a job prints: the state file is whole and the printer is
# back after a restart.
state=$root/var/lib/fc-printer-app/fc-printer-app.state
n=0
until grep -q '^<Printer .*p1' "$state" 2>/dev/null; do
    [ $n -lt 100 ] || fail "the new printer was not saved"
    sleep 0.05
    n=$((n + 1))
done
"$fixture" pwg600 "$tmp/square.pwg"
ipptool -d job=square -d quality=5 -f "$tmp/square.pwg" "$(uri)" "$here/print-pwg.test" \
    >/dev/null 2>&1 &
n=0
until grep -q 'Page 1' "$tmp/log" 2>/dev/null; do
    [ $n -lt 100 ] || fail "the job did not start"
    sleep 0.05
    n=$((n + 1))
done
kill -KILL "$pid"
wait $! 2>/dev/null || true
wait "$pid" 2>/dev/null || true
[ -s "$state" ] || fail "no state file after kill -9"
grep -q '^<Printer .*p1' "$state" || fail "state lost the printer"
rm -f "$sock"
run_unit
"$tmp/$name" printers | grep -q p1 || fail "printer lost after kill -9"

# SIGTERM removes the socket.
kill -TERM "$pid"
n=0
while kill -0 "$pid" 2>/dev/null && [ $n -lt 100 ]; do sleep 0.1; n=$((n + 1)); done
kill -0 "$pid" 2>/dev/null && fail "server did not stop on SIGTERM"
wait "$pid" 2>/dev/null || true
pid=""
[ ! -e "$sock" ] || fail "socket $sock left behind after SIGTERM"

# No Avahi here: listing devices must end normally, not abort.
"$tmp/$name" devices >"$tmp/devices.out" 2>&1 || fail "devices failed: $(cat "$tmp/devices.out")"
echo "service test passed"
