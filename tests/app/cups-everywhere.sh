#!/bin/sh
# fc-printer-app behind CUPS's driverless queue (lpadmin -m everywhere), as
# a desktop prints to it: a private cupsd on a socket of its own, a PDF at
# each of the queue's print qualities, as a photo and two-sided (printed
# one-sided: the queue validates with the user's sides); every job must end
# completed in the printer application and its output must decode.
# Usage: cups-everywhere.sh APP CHECK-DECODE TESTDIR
set -eu
app=$1 decode=$2 here=$3
[ -x /usr/sbin/cupsd ] || { echo "SKIP: cupsd missing"; exit 77; }
command -v gs >/dev/null || { echo "SKIP: gs missing"; exit 77; }

. "$here/../support/app-server.sh"

. "$here/../support/private-cupsd.sh"
cups=$tmp/cups
trap 'stop_private_cupsd; cleanup' EXIT
chmod 755 "$tmp"
client() { CUPS_SERVER=$cups/socket timeout 120 "$@"; }

start_server
"$tmp/$name" add -d p1 -m fc_inkjet -v "file://$tmp/out" || fail "add"
start_private_cupsd "$cups" "$cups/socket" || fail "cupsd did not start"
client lpadmin -p fcq -E -v "$(uri)" -m everywhere ||
    { tail -20 "$cups/log/error_log" >&2; fail "lpadmin -m everywhere"; }

cat >"$tmp/doc.ps" <<'PS'
/Helvetica findfont 30 scalefont setfont
72 700 moveto (Driverless queue test) show
0 0 1 setrgbcolor 72 400 150 150 rectfill
1 0 0 setrgbcolor 250 400 150 150 rectfill
0 setgray 428 400 110 150 rectfill
showpage
PS
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sPAPERSIZE=letter -sOutputFile="$tmp/doc.pdf" "$tmp/doc.ps" >/dev/null

for job in draft:3: normal:4: high:5: photo:5:print-content-optimize=photo \
    two-sided:4:sides=two-sided-long-edge; do
    title=${job%%:*}
    rest=${job#*:}
    quality=${rest%%:*}
    extra=${rest#*:}
    client lp -d fcq -t "cups-$title" -o print-quality="$quality" ${extra:+-o "$extra"} "$tmp/doc.pdf" >/dev/null ||
        fail "lp $title"
done

# Every CUPS job ends, and so does every job it sent the printer application.
n=0
while client lpstat -o fcq 2>/dev/null | grep -q .; do
    n=$((n + 1))
    [ $n -le 1200 ] || { tail -30 "$cups/log/error_log" >&2; fail "CUPS jobs did not end"; }
    sleep 0.1
done
n=0
while "$tmp/$name" jobs -d p1 | grep -qv 'completed\|aborted\|canceled'; do
    n=$((n + 1))
    [ $n -le 600 ] || fail "the printer application's jobs did not end"
    sleep 0.1
done
jobs=$("$tmp/$name" jobs -d p1)
printf '%s\n' "$jobs"
[ "$(printf '%s\n' "$jobs" | grep -c completed)" -eq 5 ] || {
    grep -E 'Page|dpi|rror' "$tmp/log" | tail -20 >&2
    fail "not every driverless job completed"
}
grep -E 'Page 1: .*dpi' "$tmp/log" | sed 's/^.*\] //' || true
for f in "$tmp"/out/*.prn; do
    "$decode" "$f" >/dev/null || fail "output $(basename "$f") does not decode"
done
echo "driverless CUPS queue test passed"
