#!/bin/sh
# The local socket and local users: the socket is mode 0660, root's and the
# admin group's (0600 where that group does not exist); an unprivileged
# user (uid 65534) can neither add, delete, modify, make default nor shut down
# through it, not even when the socket's mode lets it connect (each peer's
# credentials are checked), but may list printers then; a process in the
# admin group and root administer.
# Usage: access-local.sh APP TESTDIR
set -eu
app=$1 here=$2
[ "$(id -u)" = 0 ] || { echo "SKIP: needs root to act as another user"; exit 77; }
command -v setpriv >/dev/null || { echo "SKIP: setpriv missing"; exit 77; }

prefix=fclocal
. "$here/../support/app-server.sh"

# The program where uid 65534 can run it, and a temporary directory of its
# own (the client looks for a per-user server there first).
rm -f "$tmp/$name"
cp "$app" "$tmp/$name"
chmod 711 "$tmp"
mkdir -m 700 "$tmp/nobody"
chown 65534:65534 "$tmp/nobody"
nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups env TMPDIR="$tmp/nobody" "$tmp/$name" "$@"; }
setpriv --reuid=65534 --regid=65534 --clear-groups "$tmp/$name" --version >/dev/null 2>&1 ||
    { echo "SKIP: uid 65534 cannot run $app here"; exit 77; }

# Two printers, read back from the state file by a restart.
start_server
"$tmp/$name" add -d p1 -m fc_inkjet -v "file://$tmp/out" || fail "root cannot add"
"$tmp/$name" add -d p2 -m fc_inkjet -v "file://$tmp/out" || fail "root cannot add"
stop_server
start_server
printers=$("$tmp/$name" printers)
[ "$printers" = "p1
p2" ] || fail "printers after the restart: $printers"
sock=/run/$name.sock
[ -S "$sock" ] || fail "no socket at $sock"
admin_gid=$(getent group lpadmin | cut -d: -f3) || admin_gid=""
if [ -n "$admin_gid" ]; then want="660 0 $admin_gid"; else want="600 0 0"; fi
[ "$(stat -c '%a %u %g' "$sock")" = "$want" ] || fail "socket is $(stat -c '%a %u %g' "$sock"), not $want"

# refused LABEL COMMAND...: the command, run as uid 65534, fails and the
# server still has its two printers.
refused() {
    label=$1
    shift
    if nobody "$@" >"$tmp/nobody.out" 2>&1; then
        fail "uid 65534 could $label: $(cat "$tmp/nobody.out")"
    fi
    server_alive || fail "the server stopped after uid 65534 tried to $label"
    [ "$("$tmp/$name" printers)" = "$printers" ] ||
        fail "uid 65534 changed the printers ($label): $("$tmp/$name" printers)"
}
try_all() {
    refused add add -d evil -m fc_inkjet -v "file://$tmp/out"
    refused delete delete -d p1
    refused modify modify -d p1 -o print-quality=high
    refused "set the default" default -d p2
    refused "shut down" shutdown
    [ "$("$tmp/$name" default)" = p1 ] || fail "the default is now $("$tmp/$name" default)"
    "$tmp/$name" options -d p1 | grep -q 'print-quality=normal' || fail "uid 65534 changed p1's quality"
}

echo "== the socket's mode keeps uid 65534 out"
try_all
grep -q 'Shutdown-All-Printers' "$tmp/log" && fail "uid 65534 reached the server through a 0660 socket"
# Kept out, it is told so at once, and nothing says the server is stopped.
for cmd in "add -d evil -m fc_inkjet -v file://$tmp/out" status; do
    # shellcheck disable=SC2086 # the words of the command
    if nobody $cmd >"$tmp/nobody.out" 2>&1; then fail "uid 65534 ran $cmd"; fi
    grep -q "$sock: Permission denied" "$tmp/nobody.out" || fail "uid 65534's $cmd says: $(cat "$tmp/nobody.out")"
    grep -q "not running" "$tmp/nobody.out" && fail "uid 65534's $cmd says the server is not running"
done

echo "== a socket anyone may connect to: the peer is checked"
chmod 666 "$sock"
[ "$(nobody printers)" = "$printers" ] || fail "uid 65534 cannot list printers through the socket"
try_all
grep -q 'Forbidden' "$tmp/log" || fail "no refusal in the log"

if [ -n "$admin_gid" ]; then
    echo "== a process in the admin group administers"
    setpriv --reuid=65534 --regid=65534 --groups="$admin_gid" env TMPDIR="$tmp/nobody" \
        "$tmp/$name" add -d grp -m fc_inkjet -v "file://$tmp/out" || fail "the admin group cannot add"
    setpriv --reuid=65534 --regid=65534 --groups="$admin_gid" env TMPDIR="$tmp/nobody" \
        "$tmp/$name" delete -d p2 || fail "the admin group cannot delete"
fi

echo "== root administers"
"$tmp/$name" modify -d p1 -o print-quality=high || fail "root cannot modify"
"$tmp/$name" options -d p1 | grep -q 'print-quality=high' || fail "root's modify did not take"
"$tmp/$name" add -d p3 -m fc_inkjet -v "file://$tmp/out" || fail "root cannot add"
# Even root's file: printer lies under the directory, and is told why not.
if "$tmp/$name" add -d p5 -m fc_inkjet -v file:///etc/passwd >"$tmp/root.out" 2>&1; then
    fail "root added a file: printer outside the directory"
fi
grep -q "Device URI refused: a file: device must lie under $tmp/out" "$tmp/root.out" ||
    fail "a refused file: printer says: $(cat "$tmp/root.out")"
# The same through the Add Printer page.
curl -s -c "$tmp/cookies" -o "$tmp/add.html" "http://localhost:$port/addprinter" || fail "Add Printer page"
token=$(sed -n 's/.*name="session" value="\([0-9a-f]*\)".*/\1/p' "$tmp/add.html" | head -n 1)
curl -s -b "$tmp/cookies" -o "$tmp/added.html" --data-urlencode "session=$token" \
    --data-urlencode "printer_name=p5" --data-urlencode "device_uri=file:///etc/passwd" \
    --data-urlencode "driver_name=fc_inkjet" "http://localhost:$port/addprinter" || fail "Add Printer post"
grep -q "Device URI refused: a file: device must lie under $tmp/out" "$tmp/added.html" ||
    fail "the Add Printer page says: $(grep -o '<div class="banner">[^<]*' "$tmp/added.html")"
"$tmp/$name" delete -d p1 || fail "root cannot delete"
"$tmp/$name" shutdown || fail "root cannot shut down"
n=0
until grep -q 'Shutdown-All-Printers successful-ok' "$tmp/log"; do
    [ $n -lt 50 ] || fail "the server did not take root's shutdown"
    sleep 0.1
    n=$((n + 1))
done

echo "== with no server, a sub-command says so at once"
wait "$pid" 2>/dev/null || true
pid=""
start=$(date +%s)
if "$tmp/$name" add -d p4 -m fc_inkjet -v "file://$tmp/out" >"$tmp/none.out" 2>&1; then
    fail "add without a server succeeded"
fi
grep -q "Server is not running" "$tmp/none.out" || fail "add without a server says: $(cat "$tmp/none.out")"
[ $(($(date +%s) - start)) -le 3 ] || fail "add without a server took $(($(date +%s) - start)) s"
echo "local access test passed"
