#!/bin/sh
# Runs locks.sh, and runs it again (three tries in all) only when the server
# stopped answering: PAPPL 1.3's own lock-order inversion between saving
# its state and aborting a job on receipt, which the app narrows but cannot
# close (docs/app.md).  Each such try is reported on a WARNING line; every
# other failure fails at once.
# Usage: locks-known-deadlock.sh LOCKS-ARGS...
here=$(cd "$(dirname "$0")" && pwd)
try=1
while :; do
    out=$(sh "$here/locks.sh" "$@" 2>&1)
    status=$?
    printf '%s\n' "$out"
    [ $status -ne 0 ] || exit 0
    printf '%s\n' "$out" | grep -q 'the server stopped answering' || exit $status
    echo "WARNING: try $try hit PAPPL's lock-order deadlock (saving state while a job is aborted on receipt)"
    [ $try -lt 3 ] || exit $status
    try=$((try + 1))
done
