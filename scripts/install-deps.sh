#!/bin/sh
# Install the Debian packages the project needs.  Each area lists its own in
# scripts/deps/*.txt (one package a line; "@i386" or "@arm64" asks for that
# foreign architecture, whose packages are named PACKAGE:ARCH).  Pass area names to install only those, e.g. "core tools".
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
foreign=""
for f in $files; do
    [ -f "$f" ] || { echo "install-deps: no package list $f" >&2; exit 2; }
    for p in $(sed -e 's/#.*//' "$f"); do
        case "$p" in
            @*) foreign="$foreign ${p#@}" ;;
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
    for a in $foreign; do
        dpkg --print-foreign-architectures | grep -qx "$a" ||
            echo "  sudo dpkg --add-architecture $a && sudo apt-get update" >&2
    done
    echo "  sudo apt-get install -y$missing" >&2
    exit 1
fi

export DEBIAN_FRONTEND=noninteractive
for a in $foreign; do
    dpkg --print-foreign-architectures | grep -qx "$a" || dpkg --add-architecture "$a"
done
echo "install-deps: installing$missing"
apt-get update -qq
apt-get install -y -qq --no-install-recommends $missing >/dev/null
