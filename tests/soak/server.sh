# server.sh - sourced by the tests here: a printer application server of
# the test's own (state, spool, log and socket under $tmp, named $name) on
# loopback.  The caller sets tmp, name and here; start_server sets pid and
# port, stop_server stops it by its pid.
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
    if [ -n "${SOAK_KEEP:-}" ]; then echo "kept $tmp"; else rm -rf "$tmp"; fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM

fail() {
    echo "FAIL: $*" >&2
    [ -f "$tmp/log" ] && grep -E '^[EW] ' "$tmp/log" | tail -n 20 >&2
    exit 1
}

start_server() {
    for try in 1 2 3 4 5; do
        p=$((20000 + ($$ * 11 + try * 397) % 30000))
        "$tmp/$name" server -o state-file="$tmp/state" -o spool-directory="$tmp/spool" \
            -o server-port=$p -o listen-hostname=localhost -o log-level=info \
            -o log-file="$tmp/log" >"$tmp/server.out" 2>&1 &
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

