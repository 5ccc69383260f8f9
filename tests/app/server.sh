# Shared by the printer application's test scripts (sourced, POSIX sh):
# a server of its own on loopback with its own state, spool and socket.
# Needs: app (the fc-printer-app binary), here (this directory).
# Sets: tmp, name, pid, port; the EXIT trap stops the server and cleans up.

tmp=$(mktemp -d "${TMPDIR:-/tmp}/fcapp.XXXXXX")
# A name of its own gives the server a domain socket of its own.
name=fcapptest$$
case $app in /*) ;; *) app=$(pwd)/$app ;; esac
ln -s "$app" "$tmp/$name"
mkdir "$tmp/spool" "$tmp/out"
export TMPDIR="$tmp"
pid=""
port=""

stop_server() {
    [ -n "$pid" ] || return 0
    kill -TERM "$pid" 2>/dev/null || true
    n=0
    while kill -0 "$pid" 2>/dev/null && [ $n -lt 50 ]; do sleep 0.1; n=$((n + 1)); done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=""
}
cleanup() {
    stop_server
    rm -f "/run/$name.sock" "/var/run/$name.sock"
    [ -n "${keep:-}" ] || rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

fail() {
    echo "FAIL: $*" >&2
    [ -f "$tmp/log" ] && tail -n 30 "$tmp/log" >&2
    exit 1
}

start_server() {
    for try in 1 2 3 4 5; do
        p=$((20000 + ($$ * 7 + try * 389) % 30000))
        "$tmp/$name" server -o state-file="$tmp/state" -o spool-directory="$tmp/spool" \
            -o server-port=$p -o listen-hostname=localhost -o log-level="${log_level:-info}" \
            -o log-file="$tmp/log" >"$tmp/server.out" 2>&1 &
        pid=$!
        n=0
        while [ $n -lt 50 ]; do
            if ! kill -0 "$pid" 2>/dev/null; then break; fi
            if ipptool -q "ipp://localhost:$p/ipp/system" "$here/system.test" 2>/dev/null; then
                port=$p
                return 0
            fi
            sleep 0.1
            n=$((n + 1))
        done
        stop_server
    done
    cat "$tmp/server.out" >&2
    fail "server did not start"
}

server_alive() { [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && ipptool -q "$(uri "")" "$here/system.test" 2>/dev/null; }

uri() { [ "${1-p1}" ] && echo "ipp://localhost:$port/ipp/print/${1-p1}" || echo "ipp://localhost:$port/ipp/system"; }
