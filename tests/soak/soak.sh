#!/bin/sh
# The printer application under load and bad input: ROUNDS rounds of JOBS
# concurrent Print-Jobs (good PNG, JPEG, PDF, PWG and URF documents mixed
# with broken ones), malformed IPP requests and bad attribute values, on
# one printer with a file: device.  After every round: the server answers,
# every good job completed and its output decodes, every broken one ended
# aborted without ejecting a sheet, and no job was started twice.  At the
# end: the resident memory of the last round stays within a bound of the
# middle round's (the first half warms up: the job history reaches its
# limit, the threads and buffers the load needs are made, the separation
# tables of the jobs' settings are built and kept).
# Usage: soak.sh APP FIXTURE CHECK TESTDIR [ROUNDS [JOBS]]
set -eu
app=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
fixture=$2 check=$3 here=$4
rounds=${5:-10}
jobs_per_round=${6:-30}
# Resident memory may grow by this much (kB) from the middle round to the last.
rss_slack=${SOAK_RSS_SLACK_KB:-1024}

prefix=fcsoak
. "$here/../support/app-server.sh"
mkdir "$tmp/docs"

# Documents: KIND FORMAT FILE-KIND EXPECTED PAGES.
cat >"$tmp/kinds" <<'EOF'
png image/png png completed 1
jpeg image/jpeg jpeg completed 1
pdf application/pdf pdf completed 2
pwg image/pwg-raster pwg completed 1
urf image/urf urf completed 1
png-huge image/png png-huge aborted 0
png-truncated image/png png-truncated aborted 0
png-random image/png png-random aborted 0
jpeg-as-png image/png jpeg aborted 0
jpeg-truncated image/jpeg jpeg-truncated aborted 0
pdf-broken application/pdf pdf-broken aborted 0
pwg-tall image/pwg-raster pwg-tall aborted 0
pwg-huge image/pwg-raster pwg-huge aborted 0
unlisted application/x-soak-unlisted png aborted 0
EOF
while read -r kind format file expect pages; do
    [ -f "$tmp/docs/$file" ] || "$fixture" "$file" "$tmp/docs/$file" || fail "fixture $file"
done <"$tmp/kinds"

rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status"; }

# submit NAME FORMAT FILE QUALITY: Print-Job; every document is taken, the
# printer busy or not.
submit() {
    if out=$(ipptool -T 60 -d jobname="$1" -d format="$2" -d quality="$4" -f "$3" "$(uri)" \
        "$here/print.test" 2>&1); then
        echo "$1" >>"$tmp/submitted"
    else
        printf '%s: %s\n' "$1" "$out" >>"$tmp/submit-errors"
    fi
}

# The jobs of round R in a final state: "NAME STATE" lines.
final_jobs() {
    "$tmp/$name" jobs -d p1 2>/dev/null | awk -v r="r$1-" \
        'index($4, r) == 1 && !seen[$4]++ && ($2 == "completed" || $2 == "aborted" || $2 == "canceled") { print $4, $2 }'
}

start_server
"$tmp/$name" add -d p1 -m fc_inkjet -v "file://$tmp/out" || fail "add printer"
nkinds=$(wc -l <"$tmp/kinds")
: >"$tmp/rss"
start_time=$(date +%s)

r=1
while [ "$r" -le "$rounds" ]; do
    : >"$tmp/submitted"
    submitters=""
    i=1
    while [ "$i" -le "$jobs_per_round" ]; do
        # Two good documents for every broken one, the broken kinds in turn.
        if [ $((i % 3)) -ne 0 ]; then
            line=$(sed -n "$(((i + r) % 5 + 1))p" "$tmp/kinds")
        else
            line=$(sed -n "$((6 + (i / 3 + r) % (nkinds - 5)))p" "$tmp/kinds")
        fi
        set -- $line
        quality=$((3 + (i + r) % 3))
        submit "r$r-$i-$1" "$2" "$tmp/docs/$3" "$quality" &
        submitters="$submitters $!"
        i=$((i + 1))
    done
    "$fixture" garbage "$port" 6 || fail "round $r: malformed requests could not be sent"
    ipptool -q -f "$tmp/docs/png" "$(uri)" "$here/bad-request.test" ||
        fail "round $r: a malformed request was not refused"
    # shellcheck disable=SC2086
    wait $submitters
    [ -s "$tmp/submit-errors" ] && fail "round $r: Print-Job failed: $(cat "$tmp/submit-errors")"
    kill -0 "$pid" 2>/dev/null || fail "round $r: the server died"

    expected=$(wc -l <"$tmp/submitted")
    n=0
    while [ "$(final_jobs $r | wc -l)" -lt "$expected" ]; do
        [ $n -lt 1800 ] || fail "round $r: jobs did not finish: $("$tmp/$name" jobs -d p1 | head -n 40)"
        kill -0 "$pid" 2>/dev/null || fail "round $r: the server died"
        sleep 0.1
        n=$((n + 1))
    done

    final_jobs $r >"$tmp/final"
    while read -r job state; do
        kind=${job#r*-*-}
        set -- $(grep "^$kind " "$tmp/kinds")
        want=$4 pages=$5
        [ "$state" = "$want" ] || fail "$job ($kind) ended $state, expected $want"
        out="$tmp/out/$job.prn"
        if [ "$want" = completed ]; then
            "$check" "$out" 4 "$pages" || fail "$job: output does not decode"
        elif [ -s "$out" ]; then
            fail "$job ($kind) was aborted but wrote $(wc -c <"$out") bytes"
        fi
        rm -f "$out"
    done <"$tmp/final"
    echo "$r $(rss)" >>"$tmp/rss"
    echo "round $r: $expected jobs as expected, RSS $(rss) kB, $(($(date +%s) - start_time)) s"
    r=$((r + 1))
done

twice=$(grep -o '\[Job [0-9]*\] Starting print job' "$tmp/log" | sort | uniq -d | wc -l)
[ "$twice" -eq 0 ] || fail "$twice jobs were started twice"

if [ "$rounds" -ge 4 ]; then
    mid=$(awk -v m=$((rounds / 2)) '$1 == m { print $2 }' "$tmp/rss")
    last=$(awk 'END { print $2 }' "$tmp/rss")
    [ $((last - mid)) -le "$rss_slack" ] ||
        fail "resident memory grew from $mid kB (round $((rounds / 2))) to $last kB (round $rounds)"
    echo "resident memory: $mid kB at round $((rounds / 2)), $last kB at round $rounds"
fi
echo "soak passed: $rounds rounds of $jobs_per_round jobs"
