# The Windows DLL for i686 and x86-64: the unit suite and the raw host under
# wine, and the DLL's export table.  Wine runs headless in a private prefix
# that is removed afterwards, and no wine process is left running.
set -eu
jobs=$(nproc)
top=$(pwd)

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/fc-wine.XXXXXX")/prefix
export WINEPREFIX
export WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY
stop_wine() {
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    rm -rf "$(dirname "$WINEPREFIX")"
}
trap stop_wine EXIT
trap 'exit 1' HUP INT TERM

# Creating the prefix takes about half a minute; do it once for both builds.
"$top/cmake/wine-run.sh" "$WINEPREFIX" --start

for preset in mingw32 mingw64; do
    echo "-- $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    # Under wine a test process now and then dies as it starts (seen as a
    # crash of a test that passes alone); a test that fails twice is real.
    ctest --preset "$preset" -j "$jobs" --repeat until-pass:2
done

# The export table, for the log.
i686-w64-mingw32-objdump -p build/mingw32/src/fc.dll |
    sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p'
