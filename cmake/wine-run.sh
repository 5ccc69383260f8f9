#!/bin/sh
# Run Windows test programs under wine: no display, no wine chatter.
#
#   wine-run.sh DEFAULT_PREFIX PROGRAM [ARG...]   run one program
#   wine-run.sh DEFAULT_PREFIX --start            create the prefix when it is
#                                                 missing and start wine's server
#
# The caller's WINEPREFIX wins; without one, DEFAULT_PREFIX (inside the build
# tree) keeps the user's own prefix untouched.  --start detaches the server
# and wine's service processes from every output, so that a test runner
# waiting for a test's output to close does not wait for them; the server
# stays up 30 seconds after the last program and then exits by itself.
set -eu
default_prefix=$1
shift
unset DISPLAY WAYLAND_DISPLAY
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX="${WINEPREFIX:-$default_prefix}"

if [ "${1:-}" = --start ]; then
    {
        wineserver -p30 || true
        wine cmd /c exit
    } </dev/null >/dev/null 2>&1
    exit 0
fi
exec wine "$@"
