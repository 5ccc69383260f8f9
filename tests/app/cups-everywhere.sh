#!/bin/sh
# fc-printer-app behind CUPS's driverless queue (lpadmin -m everywhere), as
# a desktop prints to it: a private cupsd on a socket of its own, a PDF at
# each of the queue's print qualities and as a photo; every job must end
# completed in the printer application and its output must decode.
# Usage: cups-everywhere.sh APP CHECK-DECODE TESTDIR
set -eu
app=$1 decode=$2 here=$3
[ -x /usr/sbin/cupsd ] || { echo "SKIP: cupsd missing"; exit 77; }
command -v gs >/dev/null || { echo "SKIP: gs missing"; exit 77; }

. "$here/server.sh"

cups=$tmp/cups
cupsd_pid=""
stop_cupsd() { [ -z "$cupsd_pid" ] || { kill "$cupsd_pid" 2>/dev/null; wait "$cupsd_pid" 2>/dev/null || true; }; }
trap 'stop_cupsd; cleanup' EXIT
mkdir -p "$cups/conf" "$cups/cache" "$cups/state" "$cups/spool" "$cups/tmp" "$cups/log"
chmod 1777 "$cups/tmp"
chmod 755 "$tmp"
cat >"$cups/conf/cupsd.conf" <<CONF
Listen $cups/socket
LogLevel info
Browsing No
WebInterface No
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
cat >"$cups/conf/cups-files.conf" <<CONF
ServerRoot $cups/conf
CacheDir $cups/cache
StateDir $cups/state
RequestRoot $cups/spool
TempDir $cups/tmp
AccessLog $cups/log/access_log
ErrorLog $cups/log/error_log
PageLog $cups/log/page_log
Printcap $cups/printcap
SystemGroup root
CONF
client() { CUPS_SERVER=$cups/socket timeout 120 "$@"; }

start_server
"$tmp/$name" add -d p1 -m fc_inkjet -v "file://$tmp/out" || fail "add"
/usr/sbin/cupsd -f -c "$cups/conf/cupsd.conf" -s "$cups/conf/cups-files.conf" &
cupsd_pid=$!
n=0
until client lpstat -r 2>/dev/null | grep -q 'is running'; do
    n=$((n + 1))
    [ $n -le 200 ] && kill -0 "$cupsd_pid" 2>/dev/null || fail "cupsd did not start"
    sleep 0.05
done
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

for job in draft:3: normal:4: high:5: photo:5:print-content-optimize=photo; do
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
[ "$(printf '%s\n' "$jobs" | grep -c completed)" -eq 4 ] || {
    grep -E 'Page|dpi|rror' "$tmp/log" | tail -20 >&2
    fail "not every driverless job completed"
}
grep -E 'Page 1: .*dpi' "$tmp/log" | sed 's/^.*\] //' || true
for f in "$tmp"/out/*.prn; do
    "$decode" "$f" >/dev/null || fail "output $(basename "$f") does not decode"
done
echo "driverless CUPS queue test passed"
