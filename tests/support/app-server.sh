# app-server.sh - sourced by the printer application's shell tests (POSIX
# sh): a server of the test's own on loopback, with its state, spool, log
# and socket under one private directory.
# Needs: app (the fc-printer-app binary), here (the test's directory, with
# system.test).  Optional: prefix (names the directory and the server;
# fcapptest), log_level (info), file_devices (where file: printers may
# write; $tmp/out), state_file ($tmp/state), keep or SOAK_KEEP (keep the
# directory).
# Sets: tmp (with spool/ and out/), name, pid, port; the EXIT trap stops the
# server and cleans up.

prefix=${prefix:-fcapptest}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/$prefix.XXXXXX")
# A name of its own gives the server a domain socket of its own.
name=$prefix$$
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
    if [ -n "${keep:-}${SOAK_KEEP:-}" ]; then echo "kept $tmp"; else rm -rf "$tmp"; fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# The server's errors and warnings, then its last lines.
fail() {
    echo "FAIL: $*" >&2
    if [ -f "$tmp/log" ]; then
        grep -E '^[EW] ' "$tmp/log" | tail -n 20 >&2
        echo "-- last lines of $tmp/log:" >&2
        tail -n 10 "$tmp/log" >&2
    fi
    exit 1
}

start_server() {
    for try in 1 2 3 4 5; do
        p=$((20000 + ($$ * 7 + try * 389) % 30000))
        "$tmp/$name" server -o state-file="${state_file:-$tmp/state}" -o spool-directory="$tmp/spool" \
            -o server-port=$p -o listen-hostname=localhost -o log-level="${log_level:-info}" \
            -o log-file="$tmp/log" -o file-device-directory="${file_devices:-$tmp/out}" \
            >"$tmp/server.out" 2>&1 &
        pid=$!
        n=0
        while [ $n -lt 50 ] && kill -0 "$pid" 2>/dev/null; do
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

# wait_job NAME [TRIES [PAUSE]]: until printer p1's job NAME (the end of
# its line) completed; fails when it aborted, was cancelled or took more
# than TRIES looks PAUSE seconds apart (600 x 0.1 s).
wait_job() {
    n=0
    until "$tmp/$name" jobs -d p1 | grep -q "completed.*$1\$"; do
        "$tmp/$name" jobs -d p1 | grep -q "aborted.*$1\$\|canceled.*$1\$" && fail "job $1 failed"
        [ $n -lt "${2:-600}" ] || fail "job $1 did not complete"
        sleep "${3:-0.1}"
        n=$((n + 1))
    done
}
server_alive() { [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && ipptool -q "$(uri "")" "$here/system.test" 2>/dev/null; }

# uri [PRINTER]: the printer's URI (p1), or with "" the system's.
uri() { [ "${1-p1}" ] && echo "ipp://localhost:$port/ipp/print/${1-p1}" || echo "ipp://localhost:$port/ipp/system"; }
