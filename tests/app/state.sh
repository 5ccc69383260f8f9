#!/bin/sh
# The state across a crash and bad disks.  kill -9 during a long job with
# jobs queued behind it and a default changed while it printed: after the
# restart the default, the ink used and the queued jobs are there, the jobs
# print (one whose document was lost meanwhile is reported and ends
# aborted), no job id is handed out again and no spool file is left.  A
# state file cut short is an error logged, kept aside, and what could be
# read is served.  On a full state file system (a small tmpfs) the server
# starts with every printer, a save that cannot be written is an error
# and leaves the old file as it is, and the save is made once there is
# room.
# Usage: state.sh APP FIXTURE TESTDIR
set -eu
app=$1 fixture=$2 here=$3
command -v gs >/dev/null || { echo "SKIP: ghostscript missing"; exit 77; }

. "$here/../support/app-server.sh"
full=$tmp/full
trap 'stop_server; umount "$full" 2>/dev/null || true; cleanup' EXIT

# wait_for SECONDS COMMAND...: true once COMMAND succeeds.
wait_for() {
    limit=$(($1 * 10))
    shift
    n=0
    until "$@"; do
        [ $n -lt $limit ] || return 1
        sleep 0.1
        n=$((n + 1))
    done
}
state() { cat "${state_file:-$tmp/state}"; }
job_state() { "$tmp/$name" jobs -d p1 | awk -v id="$1" '$1 == id { print $2 }'; }
jobs_done() { ! "$tmp/$name" jobs -d p1 | grep -q 'pending\|held\|processing'; }
levels() { ipptool "$(uri)" "$here/supplies.test" | tail -n 1 | tr -d ' '; }
ink_line() { state | grep '^FCInkUsed 1 ' || true; }
ink_saved() { [ "$(ink_line)" != "$1" ]; }
color_mode_is() { ipptool -q -d value="$1" "$(uri)" "$here/color-mode-default.test"; }
submit() { "$tmp/$name" submit -d p1 "$@" | sed 's/.*-//'; }
no_spool_files() { ! ls "$tmp/spool" | grep -q '^p[0-9]*j[0-9]*-'; }
logged() { grep -q "$1" "$tmp/log"; }
# no_less A B: every comma-separated value of B is at most the same of A.
not_more() {
    echo "$1 $2" | awk '{ n = split($1, a, ","); split($2, b, ",");
        for (i = 1; i <= n; i++) if (b[i] > a[i]) exit 1 }'
}
# kill -9 the server and what it runs.
crash() {
    kids=$(cat /proc/"$pid"/task/*/children 2>/dev/null || true)
    kill -KILL "$pid"
    wait "$pid" 2>/dev/null || true
    pid=""
    for k in $kids; do kill -KILL "$k" 2>/dev/null || true; done
    rm -f "/run/$name.sock" "$tmp/$name$(id -u).sock"
}

"$fixture" png "$tmp/small.png"
# A hundred pages, some seconds to print at high quality.
cat >"$tmp/long.ps" <<'EOF'
%!PS
/Helvetica findfont 48 scalefont setfont
1 1 100 { /n exch def 0.2 0.5 0.8 setrgbcolor 72 72 468 648 rectfill
  0 setgray 100 400 moveto (Page ) show n 3 string cvs show showpage } for
EOF
gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOutputFile="$tmp/long.pdf" "$tmp/long.ps"

echo "== kill -9 during a long job, jobs queued, a default changed"
start_server
"$tmp/$name" add -d p1 -m fc_inkjet -v "file://$tmp/out" || fail "add"
wait_for 5 grep -qs '^<Printer .*p1' "$tmp/state" || fail "the new printer was not saved"
ink0=$(ink_line)
long=$(submit -o print-quality=high "$tmp/long.pdf")
wait_for 30 logged "\[Job $long\] Page 2:" || fail "the long job did not start"
queued="$(submit "$tmp/small.png") $(submit "$tmp/small.png") $(submit "$tmp/small.png")"
# One more whose document is lost while the server is down.
lost=$(submit "$tmp/small.png")
"$tmp/$name" modify -d p1 -o print-color-mode=monochrome || fail "modify"
# The ink of the pages printed so far is saved while the job runs.
wait_for 5 ink_saved "$ink0" || fail "no ink saved during the job"
ink1=$(ink_line)
before=$(levels)
# Killed as soon as the last job is acknowledged.
last=$(submit "$tmp/small.png")
crash
state | grep -q "^Job id=\"$long\" .*state=\"5\"" || fail "the long job was not printing at the kill"
ink2=$(ink_line)
echo "$ink1 $ink2" | awk '{ for (i = 3; i <= 9; i++) if ($(i + 9) < $i) exit 1 }' ||
    fail "ink saved went back: $ink1 -> $ink2"

rm -f "$tmp"/spool/p00001j$(printf %09d "$lost")-*.png

start_server
color_mode_is monochrome || fail "the default changed during the job is lost"
logged "^E .*Job $lost of printer p1 has lost its document" || fail "the job that lost its document is not reported"
for j in $long $queued $last; do
    [ -n "$(job_state "$j")" ] || fail "job $j is lost: $("$tmp/$name" jobs -d p1)"
done
wait_for 120 jobs_done || fail "the restored jobs did not print: $("$tmp/$name" jobs -d p1)"
for j in $long $queued $last; do
    [ "$(job_state "$j")" = completed ] || fail "job $j ended $(job_state "$j")"
done
[ "$(job_state "$lost")" = aborted ] || fail "the job that lost its document ended $(job_state "$lost")"
not_more "$before" "$(levels)" || fail "ink forgotten: $before before the kill, $(levels) after"
next=$(submit "$tmp/small.png")
[ "$next" -gt "$last" ] || fail "job id $next handed out again (last before the kill: $last)"
wait_for 30 jobs_done || fail "job $next did not print"
wait_for 5 no_spool_files || fail "spool files left: $(ls "$tmp/spool")"

echo "== a state file cut short"
stop_server
cut=$(grep -b -m 1 '^NextJobId' "$tmp/state" | cut -d: -f1)
head -c "$cut" "$tmp/state" >"$tmp/state.cut"
cp "$tmp/state.cut" "$tmp/state"
start_server
logged '^E .*State file: .*cut short' || fail "no error logged for the state cut short"
logged '^E .*not read whole; it is kept as' || fail "not said where the state is kept"
cmp "$tmp/state.cut" "$(ls "$tmp"/state.bad-* | head -n 1)" || fail "the state cut short is not kept"
"$tmp/$name" printers | grep -q '^p1' || fail "the printer that could be read is not served"
wait_for 5 grep -q '^FCStateEnd ' "$tmp/state" || fail "no whole state saved after it"

echo "== a full state file system"
"$tmp/$name" modify -d p1 -o print-color-mode=monochrome || fail "modify"
wait_for 5 grep -q 'print-color-mode-default monochrome' "$tmp/state" || fail "not saved"
stop_server
mkdir "$full"
if ! mount -t tmpfs -o size=256k tmpfs "$full" 2>/dev/null; then
    echo "SKIP: the full file system case mounts a tmpfs (root only)"
    exit 77
fi
cp "$tmp/state" "$full/state"
cp "$tmp/state" "$tmp/state.kept"
dd if=/dev/zero of="$full/fill" bs=4096 2>/dev/null || true
state_file=$full/state
start_server
"$tmp/$name" printers | grep -q '^p1' || fail "printer lost on a full state disk"
color_mode_is monochrome || fail "default lost on a full state disk"
"$tmp/$name" modify -d p1 -o print-color-mode=color || fail "modify"
wait_for 5 logged '^E .*Unable to save the state' || fail "no error for a save that cannot be written"
cmp "$full/state" "$tmp/state.kept" || fail "the old state was changed by a failed save"
[ ! -e "$full/state.tmp" ] || fail "a partial state file is left"
rm -f "$full/fill"
wait_for 10 grep -q 'print-color-mode-default color' "$full/state" || fail "not saved once there is room"
logged 'Saved the state .* again' || fail "the save that worked again is not logged"
stop_server
start_server
color_mode_is color || fail "the change saved after the full disk is lost"
echo "state test passed"
