#!/bin/sh
# Install the driver into a staging root with a permissive umask and check
# what CUPS insists on: filters mode 0755, in 0755 directories, and a PPD
# that cupstestppd passes with those filters in place.
#   install-check.sh BUILD_DIR PPD
set -eu
build=$1
ppd=$2
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT INT TERM
umask 000
DESTDIR="$stage" cmake --install "$build" --component fc_cups >/dev/null

fail=0
for f in "$stage"/usr/lib/cups/filter/rastertofc "$stage"/usr/lib/cups/filter/commandtofc; do
    mode=$(stat -c %a "$f")
    [ "$mode" = 755 ] || { echo "FAIL: $f has mode $mode, not 755"; fail=1; }
    d=$(dirname "$f")
    while [ "$d" != "$stage" ]; do
        mode=$(stat -c %a "$d")
        [ "$mode" = 755 ] || { echo "FAIL: directory $d has mode $mode, not 755"; fail=1; }
        d=$(dirname "$d")
    done
done
installed=$(find "$stage" -name fc.ppd)
[ -n "$installed" ] || { echo "FAIL: no PPD installed"; fail=1; }
case "$installed" in */share/ppd/*) ;; *) echo "FAIL: PPD not under share/ppd: $installed"; fail=1 ;; esac
[ -n "$(find "$stage" -name 'libfc.so.*')" ] || { echo "FAIL: formatter library not installed"; fail=1; }
cupstestppd -R "$stage" "$ppd" || fail=1
exit $fail
