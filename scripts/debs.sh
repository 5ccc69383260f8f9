#!/bin/sh
# Build the five Debian packages: install what is missing, build the fast
# (Release) configuration for /usr with every component and Debian's
# hardening flags, and leave the packages in build/debs (or the folder
# given).  The build tree is build/release.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
cd "$top"
"$here/install-deps.sh" core tools cups app install

out=${1:-$top/build/debs}
build=$top/build/release

# Debian's flags: _FORTIFY_SOURCE, the stack protector, format checks,
# relro and bind-now.  Their -O2 and -g give way to Release's -O3; the
# packages are stripped anyway.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
export DEB_CFLAGS_MAINT_STRIP="-g -O2" DEB_CXXFLAGS_MAINT_STRIP="-g -O2"
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cflags=$(dpkg-buildflags --get CFLAGS)
cxxflags=$(dpkg-buildflags --get CXXFLAGS)
ldflags=$(dpkg-buildflags --get LDFLAGS)

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DFC_WERROR=ON -DFC_BUILD_TESTS=OFF -DFC_BUILD_TOOLS=ON -DFC_BUILD_CUPS=ON -DFC_BUILD_APP=ON \
    -DCMAKE_C_FLAGS="$cppflags $cflags" -DCMAKE_CXX_FLAGS="$cppflags $cxxflags" \
    -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" \
    -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$build" -j "$(nproc)"

rm -rf "$build/cpack"
(cd "$build" && cpack -G DEB -B "$build/cpack") >"$build/cpack.log" 2>&1 || {
    cat "$build/cpack.log" >&2
    echo "debs: cpack failed" >&2
    exit 1
}
count=$(ls "$build"/cpack/*.deb | wc -l)
[ "$count" -eq 5 ] || {
    echo "debs: $count packages made, not 5:" >&2
    ls "$build"/cpack >&2
    exit 1
}
# Earlier builds of these packages go; other files in the folder stay.
mkdir -p "$out"
for pkg in libfc3 libfc-dev fc-tools printer-driver-fc fc-printer-app; do
    rm -f "$out/${pkg}_"*.deb
done
cp "$build"/cpack/*.deb "$out"/
echo "debs: packages in $out:"
ls "$build"/cpack/*.deb | sed 's|.*/|  '"$out"'/|'
