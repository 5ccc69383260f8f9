#!/bin/sh
# try-packages.sh WORK
#
# The installed packages as a user meets them: installed with apt-get from
# WORK/debs, tried, and purged again with every package they pulled in.
# WORK/packaged.txt lists each packaged path and its package.  Run by
# scripts/test.d/90-install.sh, in a throwaway root where it can make one.
# Tried: each tool's --version and the library it loads; lpinfo -m and
# lpinfo --device-id through a private cupsd on a socket of its own; the
# filters each PPD calls; a PDF through cupsfilter; a queue on a file:
# device printing a PDF and a maintenance command with lp, the page drawn by
# fcdecode; the printer application's system user, its unit, and a PDF
# printed through it as its unit runs it; the example host built against
# /usr.  After the purge, the installed packages are those of before, no
# packaged path is left, and neither is the state the driver and the
# application keep.
set -eu
work=$1
top=${FC_TOP:-$(pwd)}
build=${FC_BUILD:-$top/build/release}
. "$top/tests/install/lib.sh"
. "$top/tests/support/private-cupsd.sh"
export DEBIAN_FRONTEND=noninteractive
packages="libfc3 libfc-dev fc-tools printer-driver-fc fc-printer-app"
debs=$(ls "$work"/debs/*.deb)
purge_pending=no

# Purge what this script installed: every package installed now that was
# not before it began.
purge_new_packages() {
    installed_packages >"$work/now.txt"
    new=$(comm -13 "$work/before.txt" "$work/now.txt" | tr '\n' ' ')
    if [ -n "$new" ]; then
        # shellcheck disable=SC2086
        apt-get purge -y -q $new >"$work/purge.log" 2>&1 || {
            cat "$work/purge.log" >&2
            return 1
        }
    fi
    purge_pending=no
}

# The installed printer application's server, while one runs.
app_pid=""
stop_app() {
    [ -n "$app_pid" ] || return 0
    kill -TERM "$app_pid" 2>/dev/null || true
    i=0
    while kill -0 "$app_pid" 2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
    kill -KILL "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
    app_pid=""
}

cleanup() {
    status=$?
    trap - EXIT INT TERM
    stop_app
    stop_private_cupsd
    if [ "$purge_pending" = yes ]; then
        say "removing the packages after a failure"
        purge_new_packages || status=1
    fi
    exit $status
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# In a throwaway root, packages of a former install go first: removing
# them there leaves the system's copy alone.
if [ "${FC_THROWAWAY_ROOT:-}" = 1 ]; then
    old=""
    for pkg in $packages; do
        dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null | grep -qx installed &&
            old="$old $pkg"
    done
    if [ -n "$old" ]; then
        say "removing the installed$old first (in the throwaway root only)"
        # shellcheck disable=SC2086
        apt-get purge -y -q $old >"$work/purge-old.log" 2>&1 || {
            cat "$work/purge-old.log" >&2
            fail "apt-get purge$old"
        }
    fi
fi
installed_packages >"$work/before.txt"
for pkg in $packages; do
    grep -qE "^$pkg(:.*)?\$" "$work/before.txt" &&
        fail "$pkg is installed already; remove it first (apt-get purge $pkg)"
done
# Which of the packaged paths exist before: those must still exist at the
# end, and all others must be gone.
awk '{ print substr($1, 2) }' "$work/packaged.txt" >"$work/paths.txt"
while read -r path; do
    [ -e "$path" ] || [ -L "$path" ] && echo "$path"
done <"$work/paths.txt" >"$work/existing.txt" || true

# The printer's PPDs, with the name lpinfo shows and the device ID they
# carry.
ppds=$(awk '$1 ~ /\.ppd$/ { print $1 }' "$work/packaged.txt")
mkdir -p "$work/ppd"
for deb in $debs; do dpkg-deb -x "$deb" "$work/ppd"; done
nicknames=""
for ppd in $ppds; do
    nick=$(sed -n 's/^\*NickName: *"\(.*\)".*/\1/p' "$work/ppd/$ppd")
    [ -n "$nick" ] || fail "$ppd has no NickName"
    nicknames="$nicknames$nick
"
done

# A private scheduler on a socket of its own, with file: devices allowed.
cups=$work/cups
start_cupsd() {
    start_private_cupsd "$cups" "$cups/socket" "FileDevice Yes" || fail "cupsd did not start"
}
client() { CUPS_SERVER=$cups/socket timeout 60 "$@"; }
cupsd_log() { tail -30 "$cups/log/error_log" 2>/dev/null >&2 || true; }

# Whether lpinfo -m lists each of the printer's PPDs, as expected: "listed"
# or "unlisted", and when, for the message.
check_lpinfo() {
    [ -n "$ppds" ] || return 0
    client lpinfo -m >"$work/models.txt" || fail "lpinfo -m"
    echo "$nicknames" | while read -r nick; do
        [ -n "$nick" ] || continue
        if grep -qF "$nick" "$work/models.txt"; then
            [ "$1" = listed ] || fail "lpinfo -m lists '$nick' $2"
        else
            [ "$1" = unlisted ] || fail "lpinfo -m does not list '$nick' $2"
        fi
    done
}

if [ -n "$ppds" ]; then
    start_cupsd
    check_lpinfo unlisted "before the install"
fi

say "installing $(echo "$debs" | sed 's|.*/||' | tr '\n' ' ')"
purge_pending=yes
# shellcheck disable=SC2086
if ! apt-get install -y -q --no-install-recommends $debs >"$work/apt.log" 2>&1; then
    apt-get update -qq >/dev/null 2>&1 || true
    # shellcheck disable=SC2086
    apt-get install -y -q --no-install-recommends $debs >"$work/apt.log" 2>&1 || {
        cat "$work/apt.log" >&2
        fail "apt-get install"
    }
fi

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=\([0-9]*\.[0-9]*\).*/\1/p' "$build/CMakeCache.txt")
for tool in /usr/bin/fcformat /usr/bin/fcdecode /usr/bin/fc-printer-app; do
    [ -e "$tool" ] || continue
    said=$("$tool" --version 2>&1) || fail "$tool --version: $said"
    echo "$said" | grep -qF "$version" || fail "$tool --version: '$said', not version $version"
    case $(loaded_libfc "$tool") in
    "" | /usr/lib/* | /lib/*) ;;
    *) fail "$tool does not load the installed libfc" ;;
    esac
    say "$tool --version: $said"
done

if [ -n "$ppds" ]; then
    check_lpinfo listed "after the install"
    say "lpinfo -m: $(grep -F "$(echo "$nicknames" | head -1)" "$work/models.txt" | head -1)"
    # The PPD updater, read the way cups's postinst reads it on an upgrade:
    # its driver pattern picks this driver's PPDs from lpinfo -m, and a
    # queue's nickname of another version matches the new one's.
    updater=/usr/share/cups/ppd-updaters/printer-driver-fc
    [ -f "$updater" ] || fail "no $updater"
    (
        . "$updater"
        grep -E "$DRIVER_REGEXP" "$work/models.txt" >"$work/updater-models.txt" || true
        [ "$(wc -l <"$work/updater-models.txt")" -eq "$(echo "$ppds" | wc -w)" ] ||
            fail "the updater's DRIVER_REGEXP picks: $(cat "$work/updater-models.txt")"
        nick=$(echo "$nicknames" | head -1)
        general='s/\s*\(recommended\)//'"; $GENNICKNAME_REGEXP"
        old=$(echo "$nick" | sed 's/[0-9][0-9.]*$/2.1/' | perl -p -e "$general")
        new=$(perl -p -e "$general" "$work/updater-models.txt" | head -1)
        case "$new" in *" $old") ;; *) fail "a queue's nickname '$old' does not match '$new'" ;; esac
    ) || exit 1
    for ppd in $ppds; do
        # Each PPD calls filters that the packages installed.
        sed -n 's/^\*cupsFilter2: *"\(.*\)".*/\1/p' "/$ppd" | while read -r _ _ _ filter; do
            [ -n "${filter:-}" ] || continue
            [ -x "/usr/lib/cups/filter/$filter" ] || fail "$ppd calls $filter, which is not installed"
        done
        sed -n 's/^\*cupsFilter: *"\(.*\)".*/\1/p' "/$ppd" | while read -r _ _ filter; do
            [ -x "/usr/lib/cups/filter/$filter" ] || fail "$ppd calls $filter, which is not installed"
        done
        # The scheduler offers the PPD for the device ID it carries, as it
        # would for the printer plugged in, and not for another model.
        id=$(sed -n 's/^\*1284DeviceID: *"\(.*\)".*/\1/p' "/$ppd")
        [ -n "$id" ] || fail "$ppd has no 1284DeviceID"
        nick=$(sed -n 's/^\*NickName: *"\(.*\)".*/\1/p' "/$ppd")
        # Its make and model are the PPD's (the model without the make).
        ppd_make=$(sed -n 's/^\*Manufacturer: *"\(.*\)".*/\1/p' "/$ppd")
        ppd_model=$(sed -n 's/^\*ModelName: *"\(.*\)".*/\1/p' "/$ppd")
        case "$id" in
        "MFG:$ppd_make;MDL:${ppd_model#"$ppd_make "};"*) ;;
        *) fail "$ppd: device ID '$id' does not name make '$ppd_make' and model '$ppd_model'" ;;
        esac
        client lpinfo --device-id "$id" -m >"$work/by-id.txt" || fail "lpinfo --device-id"
        grep -qF "$nick" "$work/by-id.txt" || fail "lpinfo --device-id '$id' does not offer $ppd"
        other=$(echo "$id" | sed 's/MDL:[^;]*;/MDL:another model;/')
        # (with no PPD for it, lpinfo says client-error-not-found)
        client lpinfo --device-id "$other" -m >"$work/by-other.txt" 2>&1 || true
        grep -qF "$nick" "$work/by-other.txt" && fail "lpinfo --device-id '$other' offers $ppd"
        say "lpinfo --device-id '$id': $(grep -F "$nick" "$work/by-id.txt" | head -1)"
    done
fi

# A page through the installed driver, as the scheduler would run it: a PDF
# through cups-filters into rastertofc, and a stream that fcdecode reads.
if [ -n "$ppds" ] && [ -x /usr/bin/fcdecode ]; then
    printf '%s\n' '%!PS' '72 72 288 288 rectfill showpage' >"$work/page.ps"
    gs -q -dSAFER -sDEVICE=pdfwrite -o "$work/page.pdf" "$work/page.ps"
    chmod 644 "$work/page.pdf"
    for ppd in $ppds; do
        cupsfilter -p "/$ppd" -m printer/fc -e "$work/page.pdf" >"$work/page.prn" \
            2>"$work/cupsfilter.log" || {
            tail -20 "$work/cupsfilter.log" >&2
            fail "cupsfilter with $ppd"
        }
        grep -q '^PAGE: 1 1' "$work/cupsfilter.log" || fail "cupsfilter with $ppd printed no page"
        /usr/bin/fcdecode "$work/page.prn" >/dev/null || fail "the installed driver's stream does not decode"
    done
    say "a PDF printed through cupsfilter and the installed driver decodes"

    # A queue made from the first PPD by the name lpinfo gives it, on a
    # file: device; a PDF and a maintenance command printed with lp.
    nick=$(echo "$nicknames" | head -1)
    model=$(grep -F "$nick" "$work/models.txt" | head -1 | cut -d' ' -f1)
    out=$work/printer.prn
    # (lpadmin warns that CUPS deprecates printer drivers)
    client lpadmin -p fcq -E -v "file://$out" -m "$model" -o printer-error-policy=abort-job \
        2>"$work/lpadmin.log" || {
        cat "$work/lpadmin.log" >&2
        fail "lpadmin -m $model"
    }
    client lpoptions -p fcq >"$work/lpoptions.txt" || fail "lpoptions -p fcq"
    for command in PrintSelfTestPage FCInstallCartridge FCSendCartridgeHome; do
        grep -q "printer-commands=[^ ]*$command" "$work/lpoptions.txt" ||
            fail "the queue's printer-commands lack $command: $(cat "$work/lpoptions.txt")"
    done
    wait_for_jobs() { # count
        i=0
        while [ "$(client lpstat -W completed -o fcq | wc -l)" -lt "$1" ]; do
            i=$((i + 1))
            [ $i -le 240 ] || {
                cupsd_log
                fail "job $1 on fcq did not complete"
            }
            sleep 0.25
        done
    }
    client lp -d fcq "$work/page.pdf" >/dev/null || fail "lp page.pdf"
    wait_for_jobs 1
    /usr/bin/fcdecode "$out" --png "$work/printed.png" >"$work/fcdecode.log" 2>&1 || {
        cat "$work/fcdecode.log" >&2
        cupsd_log
        fail "the page printed with lp does not decode"
    }
    [ -s "$work/printed.png" ] || fail "fcdecode drew no page"
    printf '#CUPS-COMMAND\nFCInstallCartridge\n' >"$work/install.cmd"
    chmod 644 "$work/install.cmd"
    client lp -d fcq "$work/install.cmd" >/dev/null || fail "lp install.cmd"
    wait_for_jobs 2
    [ -s "$out" ] || fail "FCInstallCartridge sent nothing"
    /usr/bin/fcdecode --list "$out" >"$work/command.txt" 2>&1 || fail "FCInstallCartridge's stream"
    client lpadmin -x fcq || fail "lpadmin -x fcq"
    say "a queue on the installed PPD printed a PDF and FCInstallCartridge with lp"
fi

# The printer application: its system user, its unit (with the man page it
# names), and a server started with the unit's own settings (on a port and
# a socket of the test's) printing a PDF that Ghostscript renders.
if [ -x /usr/bin/fc-printer-app ]; then
    getent passwd fc-printer-app >/dev/null || fail "no fc-printer-app user"
    id -nG fc-printer-app | tr ' ' '\n' | grep -qx lp || fail "fc-printer-app is not in group lp"
    getent group lpadmin >/dev/null || fail "no lpadmin group"
    unit=/lib/systemd/system/fc-printer-app.service
    [ -f "$unit" ] || fail "no $unit"
    if command -v systemd-analyze >/dev/null && command -v man >/dev/null; then
        systemd-analyze verify "$unit" >"$work/verify.log" 2>&1 || {
            cat "$work/verify.log" >&2
            fail "systemd-analyze verify $unit"
        }
    fi
    # The unit's command line: its state file and spool, on loopback only.
    exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
    app_port=$((20000 + ($$ * 13) % 30000))
    app_name=fcpkgtest$$
    ln -sf /usr/bin/fc-printer-app "$work/$app_name"
    mkdir -p /var/lib/fc-printer-app "$work/app-out" # systemd's StateDirectory=, the printer's output
    # shellcheck disable=SC2086
    set -- $(printf '%s\n' "$exec_start" | sed -e "s|^/usr/bin/fc-printer-app|$work/$app_name|" \
        -e "s|server-port=[0-9]*|server-port=$app_port -o listen-hostname=localhost|" \
        -e "s|log-file=-|log-file=$work/app.log -o file-device-directory=$work/app-out|")
    "$@" >"$work/app.out" 2>&1 &
    app_pid=$!
    i=0
    until ipptool -q "ipp://localhost:$app_port/ipp/system" "$top/tests/app/system.test" 2>/dev/null; do
        kill -0 "$app_pid" 2>/dev/null || { cat "$work/app.out" >&2; fail "the installed application exited"; }
        i=$((i + 1))
        [ $i -le 100 ] || fail "the installed application did not answer"
        sleep 0.1
    done
    mkdir -p "$work/app-out"
    "$work/$app_name" add -d pkg -m fc_inkjet -v "file://$work/app-out" || fail "fc-printer-app add"
    [ -f "$work/page.pdf" ] || {
        printf '%s\n' '%!PS' '72 72 288 288 rectfill showpage' >"$work/page.ps"
        gs -q -dSAFER -sDEVICE=pdfwrite -o "$work/page.pdf" "$work/page.ps"
    }
    "$work/$app_name" submit -d pkg -t pdfpage "$work/page.pdf" >/dev/null || fail "fc-printer-app submit"
    i=0
    until "$work/$app_name" jobs -d pkg 2>/dev/null | grep -q completed; do
        jobs=$("$work/$app_name" jobs -d pkg 2>/dev/null || true)
        case "$jobs" in *aborted* | *canceled*)
            tail -20 "$work/app.log" >&2
            fail "the PDF job failed: $jobs"
            ;;
        esac
        i=$((i + 1))
        [ $i -le 600 ] || fail "the PDF job did not complete"
        sleep 0.1
    done
    stop_app
    prn=$(ls "$work"/app-out/*.prn 2>/dev/null | head -1)
    [ -n "$prn" ] || fail "the application wrote no stream"
    /usr/bin/fcdecode "$prn" --png "$work/app-page.png" >/dev/null 2>&1 || fail "the application's stream does not decode"
    [ -s /var/lib/fc-printer-app/fc-printer-app.state ] || fail "the application kept no state"
    say "the installed printer application printed a PDF as its unit runs it"
fi

# The development package: the example against /usr, by both methods.
build_example usr-cmake -DFC_EXAMPLE_FIND=cmake
build_example usr-pkgconfig -DFC_EXAMPLE_FIND=pkg-config
cmp -s "$work/usr-cmake.out" "$work/stage-cmake.out" || fail "the example against /usr prints otherwise"

# The driver's ink ledger as a scheduler's queue keeps it in CUPS's cache.
if [ -d /usr/lib/cups/filter ] && [ -x /usr/lib/cups/filter/rastertofc ]; then
    mkdir -p /var/cache/cups
    : >/var/cache/cups/fc-ink-fcpkgtest.state
    : >/var/cache/cups/fc-ink-fcpkgtest.state.lock
fi

say "purging the packages"
purge_new_packages || fail "apt-get purge"
for left in /var/lib/fc-printer-app /var/spool/fc-printer-app /var/cache/cups/fc-ink-fcpkgtest.state \
    /var/cache/cups/fc-ink-fcpkgtest.state.lock; do
    [ ! -e "$left" ] || fail "$left is left after the purge"
done
installed_packages | cmp -s - "$work/before.txt" || fail "the installed packages differ from before"
while read -r path; do
    if [ -e "$path" ] || [ -L "$path" ]; then
        grep -qxF "$path" "$work/existing.txt" || fail "$path is left after the purge"
    fi
done <"$work/paths.txt"
check_lpinfo unlisted "after the purge"
say "installed, tried and removed: $(echo "$debs" | sed 's|.*/||; s|_.*||' | tr '\n' ' ')"
