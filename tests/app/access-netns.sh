#!/bin/sh
# Administration from another host: the server runs in a network namespace
# of the test's own, on every interface and without an authentication
# service; a client in a second namespace, joined to it by a veth pair,
# reads the pages and the form token, then tries every administrative web
# form and IPP operation.  Each is refused and nothing changes (the printers,
# the default, the location, the ink, the printer's state, no file written
# outside the file device directory), while its print job still prints.
# Then with an authentication service (a PAM service of the test's own that
# takes any password, and the admin group root): plain HTTP is sent to
# https, a login is asked for, a user outside the group is refused, root
# adds a printer over TLS but not one on a file: device outside the file
# device directory, and printing needs no login.
# Usage: access-netns.sh APP FIXTURE TESTDIR
set -eu
app=$1 fixture=$2 here=$3
[ "$(id -u)" = 0 ] || { echo "SKIP: network namespaces need root"; exit 77; }
command -v ip >/dev/null || { echo "SKIP: ip (iproute2) missing"; exit 77; }
command -v curl >/dev/null || { echo "SKIP: curl missing"; exit 77; }

prefix=fcnetns
. "$here/../support/app-server.sh"

srv=fcsrv$$ cli=fccli$$
net=10.231.$(($$ % 250)).
cleanup_netns() {
    stop_server
    [ -z "${pam:-}" ] || rm -f "/etc/pam.d/$pam"
    [ -z "${rundir:-}" ] || rm -rf "$rundir"
    ip netns del "$cli" 2>/dev/null || true
    ip netns del "$srv" 2>/dev/null || true
    cleanup
}
trap cleanup_netns EXIT
ip netns add "$srv" && ip netns add "$cli" || { echo "SKIP: ip netns add failed"; exit 77; }
ip link add "v$srv" type veth peer name "v$cli" || { echo "SKIP: no veth"; exit 77; }
ip link set "v$srv" netns "$srv"
ip link set "v$cli" netns "$cli"
ip -n "$srv" addr add "${net}1/30" dev "v$srv"
ip -n "$cli" addr add "${net}2/30" dev "v$cli"
for ns in "$srv" "$cli"; do
    ip -n "$ns" link set lo up
    ip -n "$ns" link set "v$ns" up
done
# (The server is started with ip netns exec itself, which becomes the
# server, so that $! is the server's process.)
in_srv() { ip netns exec "$srv" "$@"; }
in_cli() { ip netns exec "$cli" timeout 20 "$@"; }

# The server on every interface of its namespace, as the packaged unit
# starts it but without auth-service.
port=$((20000 + ($$ * 13) % 30000))
export CUPS_SERVERROOT="$tmp/cups"
mkdir -p "$CUPS_SERVERROOT"
# Until the server in the server namespace answers on its loopback.
wait_for_server() {
    n=0
    until in_srv ipptool -q "$local_uri" "$here/system.test" 2>/dev/null; do
        kill -0 "$pid" 2>/dev/null || { cat "$tmp/server.out" >&2; fail "server exited"; }
        [ $n -lt 100 ] || fail "server did not start"
        sleep 0.1
        n=$((n + 1))
    done
}
ip netns exec "$srv" "$tmp/$name" server -o state-file="$tmp/state" -o spool-directory="$tmp/spool" \
    -o server-port=$port -o log-level=info -o log-file="$tmp/log" \
    -o file-device-directory="$tmp/out" >"$tmp/server.out" 2>&1 &
pid=$!
local_uri="ipp://localhost:$port/ipp/system"
wait_for_server
remote=http://${net}1:$port
# The client reaches the server only through the veth pair.
in_cli curl -s -o /dev/null "http://127.0.0.1:$port/" && fail "client namespace reaches loopback"

"$tmp/$name" add -d p1 -m fc_inkjet -v "file://$tmp/out" || fail "add p1 through the local socket"
"$tmp/$name" add -d p2 -m fc_inkjet -v "file://$tmp/out" || fail "add p2 through the local socket"
in_srv ipptool -q -d location=here "ipp://localhost:$port/ipp/print/p1" "$here/access-location.test" ||
    fail "set the location from loopback"

snapshot() {
    {
        "$tmp/$name" printers
        "$tmp/$name" default
        in_srv ipptool -t -d show=1 "ipp://localhost:$port/ipp/print/p1" "$here/access-location.test" |
            grep -E 'printer-location|printer-state|printer-is-accepting|marker-levels' || true
        ls "$tmp/out" /tmp | grep -c evil || true
    } 2>&1
}

# A job from the remote host prints (and uses ink, so a reset would show).
"$fixture" pwg "$tmp/square.pwg"
in_cli ipptool -d job=remote -d quality=4 -f "$tmp/square.pwg" "ipp://${net}1:$port/ipp/print/p1" \
    "$here/print-pwg.test" >/dev/null || fail "remote Print-Job refused"
n=0
until "$tmp/$name" jobs -d p1 | grep -q completed; do
    [ $n -lt 300 ] || fail "the remote job did not complete: $("$tmp/$name" jobs -d p1)"
    sleep 0.1
    n=$((n + 1))
done
[ -s "$tmp/out/remote.prn" ] || fail "the remote job wrote nothing"
before=$(snapshot)

# Pages anyone may read, and the administrative ones refused.
for page in / /p1 /p1/supplies; do
    code=$(in_cli curl -s -o /dev/null -w '%{http_code}' "$remote$page")
    [ "$code" = 200 ] || fail "GET $page from the remote host: $code"
done
for page in /addprinter /config /logs /logfile.txt /p1/config /p1/delete /p1/printing /p1/media \
    /p1/cartridges /p1/jobs /p1/cancelall; do
    code=$(in_cli curl -s -o /dev/null -w '%{http_code}' "$remote$page")
    [ "$code" = 403 ] || fail "GET $page from the remote host: $code, not 403"
done

# The form token of a page the client may read, with its session cookie.
in_cli curl -s -c "$tmp/jar" -o "$tmp/p1.html" "$remote/p1"
token=$(sed -n 's/.*name="session" value="\([0-9a-f]*\)".*/\1/p' "$tmp/p1.html" | head -n 1)
[ -n "$token" ] || fail "no form token on the printer page"
post() {
    page=$1
    shift
    in_cli curl -s -b "$tmp/jar" -o "$tmp/post.html" -w '%{http_code}' --data-urlencode "session=$token" \
        "$@" "$remote$page"
}
while read -r page fields; do
    # shellcheck disable=SC2086
    set -- $fields
    args=""
    for f in "$@"; do args="$args --data-urlencode $f"; done
    # shellcheck disable=SC2086
    code=$(post "$page" $args) || true
    [ "$code" = 403 ] || fail "POST $page ($fields) from the remote host: $code, not 403"
done <<LIST
/addprinter printer_name=evil driver_name=fc_inkjet device_uri=file:///tmp/evil
/p1/delete action=delete
/p2/delete action=delete
/p1/printing print-quality=5 orientation-requested=4
/p1/media ready0-size=iso_a5_148x210mm
/p1/config printer_location=taken
/config printer_location=taken
/p1/cartridges action=new-black
/p1 action=set-as-default
/p2 action=set-as-default
/p1 action=pause-printer
/p1 action=hold-new-jobs
/p1/cancelall action=cancel-all
LIST

# IPP administrative operations, one ipptool each: ipptool fails a test
# whose answer is an HTTP error and stops there, so an operation counts as
# refused when its test passes or its request was answered 403.
for op in create delete set_printer set_system pause disable reset_ink shutdown; do
    in_cli ipptool -t -d "$op=1" -d printer="ipp://${net}1:$port/ipp/print/p1" -d device="file:///tmp/evil" \
        "ipp://${net}1:$port/ipp/system" "$here/access-admin.test" >"$tmp/admin.txt" 2>&1 || true
    grep -q '\[PASS\]$' "$tmp/admin.txt" ||
        { grep -q '\[FAIL\]$' "$tmp/admin.txt" && grep -q 'status-code = client-error-forbidden' "$tmp/admin.txt"; } ||
        { cat "$tmp/admin.txt" >&2; fail "IPP $op from the remote host was not refused"; }
done

after=$(snapshot)
[ "$before" = "$after" ] || fail "the remote host changed the server:
before: $before
after:  $after"
kill -0 "$pid" 2>/dev/null || fail "the server stopped"
[ ! -e /tmp/evil ] || fail "a file was written at /tmp/evil"

echo "== with an authentication service"
stop_server
pam=fcapptest$$
printf 'auth required pam_permit.so\naccount required pam_permit.so\n' >"/etc/pam.d/$pam"
# As the packaged unit runs it: a user of its own (uid 65534 here), its
# state, home (where libcups keeps the TLS key it makes) and runtime
# directory its own.
svc=$tmp/svc
mkdir -p "$svc/home" "$svc/spool"
cp "$tmp/state" "$svc/state"
rm -f "$tmp/$name"
cp "$app" "$tmp/$name"
chmod 711 "$tmp"
chown -R 65534:65534 "$svc" "$tmp/out"
rundir=/run/$name
mkdir -p "$rundir"
chown 65534:65534 "$rundir"
mv "$tmp/log" "$tmp/log.plain"
ln -s "$svc/log" "$tmp/log"
ip netns exec "$srv" setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$svc/home" \
    "$tmp/$name" server -o state-file="$svc/state" -o spool-directory="$svc/spool" \
    -o server-port=$port -o log-level=info -o log-file="$svc/log" -o auth-service=$pam \
    -o admin-group=root -o file-device-directory="$tmp/out" >"$tmp/server.out" 2>&1 &
pid=$!
wait_for_server
secure=https://${net}1:$port
status() { in_cli curl -sk -o "$tmp/page.html" -w '%{http_code} %{redirect_url}' "$@"; }
got=$(status "$remote/addprinter")
[ "$got" = "301 $secure/addprinter" ] || fail "plain GET /addprinter with a login service: $got"
[ "$(status "$secure/addprinter")" = "401 " ] || fail "GET /addprinter without a login: not 401"
[ "$(status -u nobody:x "$secure/addprinter")" = "403 " ] || fail "a user outside the admin group got in"
[ "$(status -u root:x -c "$tmp/jar2" "$secure/addprinter")" = "200 " ] || fail "root cannot log in over TLS"
token=$(sed -n 's/.*name="session" value="\([0-9a-f]*\)".*/\1/p' "$tmp/page.html" | head -n 1)
add() {
    in_cli curl -sk -u root:x -b "$tmp/jar2" -o "$tmp/page.html" -w '%{http_code}' \
        --data-urlencode "session=$token" --data-urlencode "printer_name=$1" \
        --data-urlencode driver_name=fc_inkjet --data-urlencode "device_uri=$2" "$secure/addprinter"
}
[ "$(add evil file:///tmp/evil)" = 200 ] && grep -q 'Device URI refused: a file: device must lie under' "$tmp/page.html" ||
    fail "a file: printer outside the directory was not refused"
[ "$(add web1 "file://$tmp/out")" = 302 ] || fail "root cannot add a printer over TLS"
"$tmp/$name" printers | grep -qx web1 || fail "web1 was not added"
"$tmp/$name" printers | grep -qx evil && fail "evil was added"
[ -n "$(ls "$svc/home/.cups/ssl" 2>/dev/null)" ] || fail "no TLS key in the server's home"
in_cli ipptool -d job=remote2 -d quality=4 -f "$tmp/square.pwg" "ipp://${net}1:$port/ipp/print/p1" \
    "$here/print-pwg.test" >/dev/null || fail "printing needs a login"
echo "network namespace access test passed"
