#!/bin/sh
# Build the five Debian packages from the source package in debian/: install
# what is missing, copy the tree as it is (without build/) into
# build/debsrc/fc-VERSION, make the source package of it beside it, run
# dpkg-buildpackage there, and leave the packages in build/debs (or the
# folder given).  The CMake build tree is
# build/debsrc/fc-VERSION/obj-<GNU triplet>.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
cd "$top"
"$here/install-deps.sh" core tools cups app install

out=${1:-$top/build/debs}
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
work=$top/build/debsrc
src=$work/fc-$version
rm -rf "$work"
mkdir -p "$src"

# A clean tree: the files git knows (with their changes) and new ones it
# does not ignore; without git, everything but build/.
if git -C "$top" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git -C "$top" ls-files -z --cached --others --exclude-standard |
        (cd "$top" && xargs -0 sh -c 'for f; do [ -e "$f" ] || [ -L "$f" ] && printf "%s\0" "$f"; done' sh) |
        tar -C "$top" --null -T - -cf - | tar -C "$src" -xf -
else
    tar -C "$top" --exclude=./build --exclude=./.git -cf - . | tar -C "$src" -xf -
fi

# The source package of that tree (build/debsrc/fc_VERSION.dsc and its
# tarball), before anything is built in it.
(cd "$work" && dpkg-source -b "fc-$version") >"$work/source.log" 2>&1 || {
    cat "$work/source.log" >&2
    echo "debs: dpkg-source failed" >&2
    exit 1
}

# Warnings are errors here, as in the tests; the packages' own rules leave
# them warnings for other builders.
export FC_WERROR=ON
export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:+$DEB_BUILD_OPTIONS }parallel=$(nproc)"
(cd "$src" && dpkg-buildpackage -us -uc -b) >"$work/build.log" 2>&1 || {
    tail -60 "$work/build.log" >&2
    echo "debs: dpkg-buildpackage failed (log: $work/build.log)" >&2
    exit 1
}

# The five packages; their -dbgsym companions stay in build/debsrc.
packages="libfc3 libfc-dev fc-tools printer-driver-fc fc-printer-app"
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
debs=$(ls "$work"/*.deb | grep -v -- '-dbgsym_' || true)
count=$(echo "$debs" | grep -c . || true)
for pkg in $packages; do
    [ -f "$work/${pkg}_${version}_$arch.deb" ] || {
        echo "debs: no $pkg package; made:" >&2
        ls "$work" >&2
        exit 1
    }
done
[ "$count" -eq 5 ] || {
    echo "debs: $count packages made, not 5:" >&2
    ls "$work" >&2
    exit 1
}
# Earlier builds of these packages go; other files in the folder stay.
mkdir -p "$out"
for pkg in $packages; do
    rm -f "$out/${pkg}_"*.deb
    cp "$work/${pkg}_${version}_$arch.deb" "$out"/
done
echo "debs: packages in $out:"
for pkg in $packages; do echo "  $out/${pkg}_${version}_$arch.deb"; done
