#!/bin/sh
# Install the Debian packages the project needs.  Each area lists its own in
# scripts/deps/*.txt (one package a line; "@i386" asks for the i386
# architecture).  Pass area names to install only those, e.g. "core tools".
# As root this runs apt-get; otherwise it prints the command and stops.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/deps"

if [ $# -gt 0 ]; then
    files=""
    for a in "$@"; do files="$files $a.txt"; done
else
    files=$(ls ./*.txt)
fi

pkgs=""
want_i386=no
for f in $files; do
    [ -f "$f" ] || { echo "install-deps: no package list $f" >&2; exit 2; }
    for p in $(sed -e 's/#.*//' "$f"); do
        case "$p" in
            @i386) want_i386=yes ;;
            *) pkgs="$pkgs $p" ;;
        esac
    done
done

missing=""
for p in $pkgs; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" != 0 ]; then
    echo "Missing packages. Install them with:" >&2
    [ "$want_i386" = yes ] && echo "  sudo dpkg --add-architecture i386 && sudo apt-get update" >&2
    echo "  sudo apt-get install -y$missing" >&2
    exit 1
fi

export DEBIAN_FRONTEND=noninteractive
if [ "$want_i386" = yes ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
fi
echo "install-deps: installing$missing"
apt-get update -qq
apt-get install -y -qq --no-install-recommends $missing >/dev/null
