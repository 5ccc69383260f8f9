#!/bin/sh
# throwaway-root.sh COMMAND [ARG...]
#
# Runs COMMAND in a throwaway root: a private mount namespace in which /usr,
# /etc, /var and /opt are overlays whose changes go to a tmpfs.  What the
# command installs or removes there is gone when it ends; the system's own
# files and package database are never written.  Other paths (/tmp, the
# source tree) are the system's.  Needs root, unshare and overlayfs; exits
# 125 when the throwaway root cannot be made (so COMMAND should not).
#
# throwaway-root.sh --probe   says only whether one can be made here.
set -eu
if [ "$(id -u)" != 0 ] || ! command -v unshare >/dev/null 2>&1; then
    exit 125
fi
base=$(mktemp -d "${TMPDIR:-/tmp}/fc-root.XXXXXX")
trap 'rmdir "$base" 2>/dev/null || true' EXIT
trap 'exit 1' INT TERM

# The namespace's script: the overlays, then the command.  A write under
# /usr proves the overlay before anything runs.
setup='
set -e
base=$1
shift
mount -t tmpfs -o mode=0755 fc-throwaway "$base" || exit 125
for dir in usr etc var opt; do
    [ -d "/$dir" ] && [ ! -L "/$dir" ] || continue
    mkdir "$base/$dir" "$base/$dir.work"
    mount -t overlay "fc-throwaway-$dir" \
        -o "lowerdir=/$dir,upperdir=$base/$dir,workdir=$base/$dir.work" "/$dir" || exit 125
done
probe=/usr/.fc-throwaway-root
: >"$probe" && [ -e "$base/usr/.fc-throwaway-root" ] || exit 125
rm -f "$probe"
[ "$1" = --probe ] && exit 0
exec "$@"
'
if [ "${1:-}" = --probe ]; then
    unshare --mount --propagation private sh -c "$setup" sh "$base" --probe >/dev/null 2>&1 ||
        exit 125
    exit 0
fi
unshare --mount --propagation private sh -c "$setup" sh "$base" "$@"
