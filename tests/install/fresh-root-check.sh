#!/bin/sh
# fresh-root-check.sh app|driver PACKAGE - run inside the fresh root by
# fresh-root.sh, with the packages and page.pdf in /fc: install PACKAGE with
# apt-get, print the PDF through it into /fc/out.prn, purge it and check
# that nothing of it is left.
set -eu
what=$1 pkg=$2
export DEBIAN_FRONTEND=noninteractive
say() { echo "fresh-root-check: $*"; }
fail() {
    echo "fresh-root-check: FAILED: $*" >&2
    exit 1
}
cd /fc
dpkg-query -W -f='${binary:Package}\n' | sort >before.txt
apt-get install -y -q --no-install-recommends ./"$pkg"_*.deb ./libfc3_*.deb >apt.log 2>&1 || {
    cat apt.log >&2
    fail "apt-get install $pkg"
}
dpkg -L "$pkg" libfc3 | sort -u >files.txt
say "installed $pkg with $(($(dpkg-query -W -f='${binary:Package}\n' | wc -l) - $(wc -l <before.txt))) packages"

case $what in
app)
    # The unit's command line, on loopback and a port of its own.
    line=$(sed -n 's/^ExecStart=//p' /lib/systemd/system/fc-printer-app.service)
    port=$((20000 + ($$ * 17) % 30000))
    mkdir -p /var/lib/fc-printer-app /fc/out
    # shellcheck disable=SC2086
    set -- $(printf '%s\n' "$line" | sed -e "s|server-port=[0-9]*|server-port=$port -o listen-hostname=localhost|" \
        -e "s|log-file=-|log-file=/fc/app.log -o file-device-directory=/fc/out|")
    "$@" >/fc/server.out 2>&1 &
    server=$!
    i=0
    until fc-printer-app add -d fresh -m fc_inkjet -v file:///fc/out >/dev/null 2>&1; do
        kill -0 "$server" 2>/dev/null || { cat /fc/server.out >&2; fail "the server exited"; }
        i=$((i + 1))
        [ $i -le 100 ] || fail "the server did not answer"
        sleep 0.2
    done
    fc-printer-app submit -d fresh -t page /fc/page.pdf >/dev/null || fail "submit"
    i=0
    until fc-printer-app jobs -d fresh 2>/dev/null | grep -q completed; do
        jobs=$(fc-printer-app jobs -d fresh 2>/dev/null || true)
        case $jobs in *aborted* | *canceled*)
            tail -20 /fc/app.log >&2
            fail "the PDF job failed: $jobs"
            ;;
        esac
        i=$((i + 1))
        [ $i -le 300 ] || fail "the PDF job did not complete"
        sleep 0.2
    done
    kill -TERM "$server"
    wait "$server" || true
    prn=$(ls /fc/out/*.prn | head -1)
    [ -s "$prn" ] || fail "no stream"
    cp "$prn" /fc/out.prn
    made="/var/lib/fc-printer-app /var/spool/fc-printer-app"
    ;;
driver)
    cupsfilter -p /usr/share/ppd/fc/fc.ppd -m printer/fc -e /fc/page.pdf >/fc/out.prn 2>/fc/cupsfilter.log || {
        tail -20 /fc/cupsfilter.log >&2
        fail "cupsfilter"
    }
    grep -q '^PAGE: 1 1' /fc/cupsfilter.log || fail "cupsfilter printed no page"
    # The ledger a queue's filters keep, as a scheduler's queue would.
    : >/var/cache/cups/fc-ink-fresh.state
    : >/var/cache/cups/fc-ink-fresh.state.lock
    made=$(ls /var/cache/cups/fc-ink-* 2>/dev/null | tr '\n' ' ')
    ;;
esac
say "printed a PDF through $pkg: $(wc -c </fc/out.prn) bytes"

# The packages and all they brought.
dpkg-query -W -f='${binary:Package}\n' | sort >now.txt
# shellcheck disable=SC2046
apt-get purge -y -q $(comm -13 before.txt now.txt) >purge.log 2>&1 || {
    cat purge.log >&2
    fail "apt-get purge"
}
dpkg-query -W -f='${binary:Package}\n' | sort >after.txt
cmp -s before.txt after.txt || fail "packages left or gone after the purge: $(diff before.txt after.txt)"
# A file of the packages left, or a folder that no package owns any more
# (dpkg removes those it can, so something is left inside).
while read -r path; do
    [ "$path" != /. ] || continue
    if [ -d "$path" ]; then
        # (a link such as merged /usr's /lib is the system's)
        [ -L "$path" ] || dpkg-query -S "$path" >/dev/null 2>&1 || fail "$path is left after the purge"
    elif [ -e "$path" ] || [ -L "$path" ]; then
        fail "$path is left after the purge"
    fi
done <files.txt
for path in $made; do
    [ ! -e "$path" ] || fail "$path is left after the purge"
done
say "purged: nothing of $pkg is left"
