#!/bin/sh
# The systemd unit: systemd-analyze verify accepts it and rates its
# exposure at most 5.0, and its ExecStart line, run as the unit runs it
# (paths moved under a scratch root, a port and a program name of the
# test's own; as root, under the unit's user, or nobody where that user
# does not exist, with the runtime directory systemd would make), starts a
# server on a fresh install that serves, takes a printer from root through
# its local socket, keeps its state through kill -9 during a job, and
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
# Its man page is not installed here.
systemd-analyze verify --man=no "$tmp/fc-printer-app.service" || fail "systemd-analyze verify"
systemd-analyze security --offline=yes "$tmp/fc-printer-app.service" >"$tmp/security.txt" 2>&1 ||
    { cat "$tmp/security.txt" >&2; fail "systemd-analyze security"; }
exposure=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' "$tmp/security.txt")
[ -n "$exposure" ] || { cat "$tmp/security.txt" >&2; fail "no exposure level"; }
awk -v e="$exposure" 'BEGIN { exit !(e <= 5.0) }' || {
    grep '✗' "$tmp/security.txt" >&2
    fail "exposure $exposure is above 5.0"
}
echo "exposure $exposure"
grep -q '^Documentation=' "$unit" || fail "the unit has no Documentation="

# The unit's user, or nobody where it does not exist; as root only.
user=$(sed -n 's/^User=//p' "$unit")
run_as=""
if [ "$(id -u)" = 0 ]; then
    if id "$user" >/dev/null 2>&1; then
        uid=$(id -u "$user") gid=$(id -g "$user")
    else
        uid=65534 gid=65534
    fi
    # The program and its libraries must be readable by that user.
    rm -f "$tmp/$name"
    cp "$app" "$tmp/$name"
    chmod 755 "$tmp"
    if setpriv --reuid=$uid --regid=$gid --clear-groups test -x "$tmp/$name" &&
        setpriv --reuid=$uid --regid=$gid --clear-groups "$tmp/$name" --version >/dev/null 2>&1; then
        run_as="setpriv --reuid=$uid --regid=$gid --clear-groups"
    else
        echo "NOTE: uid $uid cannot run $app here; the server runs as root"
    fi
fi

# The same line on a fresh install: nothing under the state directory but
# what systemd's StateDirectory= makes, and its RuntimeDirectory=.
root=$tmp/root
mkdir -p "$root/var/lib/fc-printer-app"
port=$((20000 + ($$ * 11) % 30000))
line=$(printf '%s\n' "$exec_start" | sed -e "s|^$bin|$tmp/$name|" -e "s|/var/|$root/var/|g" \
    -e "s|server-port=[0-9]*|server-port=$port -o listen-hostname=localhost|" -e "s|log-file=-|log-file=$tmp/log|")
line="$line -o file-device-directory=$tmp/out"
if [ -n "$run_as" ]; then
    rundir=/run/$name
    mkdir -p "$rundir"
    chown "$uid:$gid" "$rundir" "$root/var/lib/fc-printer-app" "$tmp/out"
    chmod 700 "$root/var/lib/fc-printer-app"
    touch "$tmp/log" && chown "$uid:$gid" "$tmp/log"
    sock=$rundir/$name.sock
else
    sock=$( [ "$(id -u)" = 0 ] && echo "/run/$name.sock" || echo "$tmp/$name$(id -u).sock")
fi
cleanup_service() {
    cleanup
    [ -z "${rundir:-}" ] || rm -rf "$rundir"
}
trap cleanup_service EXIT
run_unit() {
    # shellcheck disable=SC2086
    $run_as $line >"$tmp/server.out" 2>&1 &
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
if [ -n "$run_as" ]; then
    [ "$(stat -c %u "/proc/$pid")" = "$uid" ] || fail "the server does not run as uid $uid"
    # Mode 0660 at most; nobody but the owner and the admin group.
    mode=$(stat -c %a "$sock")
    case $mode in 600 | 660) ;; *) fail "socket mode $mode" ;; esac
fi
[ -d "$root/var/lib/fc-printer-app/spool" ] || fail "no spool directory"
"$tmp/$name" add -d p1 -m fc_inkjet -v "file://$tmp/out" || fail "add through the local socket"
# The admin group reaches a server that is not in it (the socket's ACL)
# and administers; another user does not get in.
admin_gid=$(getent group lpadmin | cut -d: -f3) || admin_gid=""
if [ -n "$run_as" ] && [ -n "$admin_gid" ]; then
    # as_other GROUPS-OPTION SUB-COMMAND...: uid 65533, its client run there.
    as_other() {
        groups=$1
        shift
        setpriv --reuid=65533 --regid=65533 "$groups" env TMPDIR=/nonexistent "$tmp/$name" "$@"
    }
    as_other --groups="$admin_gid" add -d p2 -m fc_inkjet -v "file://$tmp/out" ||
        fail "a member of lpadmin cannot add through the service's socket"
    "$tmp/$name" printers | grep -qx p2 || fail "p2 was not added"
    as_other --clear-groups printers >/dev/null 2>&1 && fail "a user outside lpadmin reached the socket"
fi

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
