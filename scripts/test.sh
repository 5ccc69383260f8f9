#!/bin/sh
# Build and run every test: each stage in scripts/test.d runs in name order.
# FC_STAGES="10 20" runs only the stages whose names start with those numbers.
set -u
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
cd "$top"
"$here/install-deps.sh" || exit 1

passed=0
failed=0
failures=""
for stage in "$here"/test.d/*.sh; do
    name=$(basename "$stage" .sh)
    if [ -n "${FC_STAGES:-}" ]; then
        case " $FC_STAGES " in *" ${name%%-*} "*) ;; *) continue ;; esac
    fi
    echo "==== stage $name"
    start=$(date +%s)
    if sh "$stage"; then
        passed=$((passed + 1))
        echo "==== stage $name passed ($(($(date +%s) - start)) s)"
    else
        failed=$((failed + 1))
        failures="$failures $name"
        echo "==== stage $name FAILED ($(($(date +%s) - start)) s)"
    fi
done
[ -n "$failures" ] && echo "failed stages:$failures"
echo "stages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
