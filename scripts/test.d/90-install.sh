# Installing fc: a staged install that hosts build against by find_package
# and by pkg-config; the Debian packages of `make debs` (dpkg-buildpackage)
# checked (contents, symbols, lintian --pedantic); then installed, tried
# and purged by tests/install/try-packages.sh in a throwaway root
# (tests/install/throwaway-root.sh), so the system's packages and files are
# never touched; then, as root, each package alone on a fresh root
# (tests/install/fresh-root.sh).  Where no throwaway root can be made,
# the packages go onto the system itself (and are purged again) only when
# CI=true or FC_INSTALL_TEST=1; otherwise that part is skipped.
set -eu
top=$(pwd)
work=$(mktemp -d /tmp/fc-install.XXXXXX)
chmod 755 "$work" # apt reads the packages from here as its own user
. "$top/tests/install/lib.sh"
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM

# ---------------------------------------------------------------- build

say "building the packages (make debs)"
sh "$top/scripts/debs.sh" "$work/debs" >"$work/debs.log" 2>&1 || {
    tail -50 "$work/debs.log" >&2
    fail "make debs"
}
debs=$(ls "$work"/debs/*.deb)
# The package build's CMake tree (debhelper's obj-<triplet>).
build=$top/build/debsrc/fc-$(dpkg-parsechangelog -l "$top/debian/changelog" -S Version)/obj-$(dpkg-architecture -qDEB_HOST_GNU_TYPE)
[ -f "$build/CMakeCache.txt" ] || fail "no package build tree in $build"

# ------------------------------------------------------- staged install

stage=$work/stage
say "staged install into $stage"
for component in runtime development; do
    cmake --install "$build" --prefix "$stage" --component $component >/dev/null
done
pcdir=$(dirname "$(find "$stage" -name fc.pc)")
[ -d "$pcdir" ] || fail "no fc.pc in the staged install"

build_example stage-cmake -DFC_EXAMPLE_FIND=cmake -DCMAKE_PREFIX_PATH="$stage"
PKG_CONFIG_PATH=$pcdir build_example stage-pkgconfig -DFC_EXAMPLE_FIND=pkg-config
for name in stage-cmake stage-pkgconfig; do
    case $(loaded_libfc "$work/$name/printjob") in
    "$stage"/*) ;;
    *) fail "$name: printjob does not load the staged libfc" ;;
    esac
done
cmp -s "$work/stage-cmake.out" "$work/stage-pkgconfig.out" || fail "the two example builds differ"
grep -q '^dots: ' "$work/stage-cmake.out" || fail "the example printed no ink report"
flags=$(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs fc)
case $flags in *"-I$stage/"*"-L$stage/"*"-lfc"*) ;; *) fail "pkg-config --cflags --libs fc: $flags" ;; esac

# The static library, through the exported fc::fc_static: a plain C host,
# linked with no C++ runtime and with no libfc left to load, printing exactly
# what the shared build printed.
mkdir -p "$work/static-src"
cat >"$work/static-src/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(fc_static_host C)
find_package(fc 3 REQUIRED)
add_executable(printjob "$top/examples/printjob.c")
target_link_libraries(printjob PRIVATE fc::fc_static)
EOF
cmake -S "$work/static-src" -B "$work/static" -G Ninja -DCMAKE_PREFIX_PATH="$stage" \
    >"$work/static.log" 2>&1 && cmake --build "$work/static" >>"$work/static.log" 2>&1 || {
    cat "$work/static.log" >&2
    fail "example host against fc::fc_static does not build"
}
[ -z "$(loaded_libfc "$work/static/printjob")" ] || fail "the static host loads libfc"
"$work/static/printjob" | cmp -s - "$work/stage-cmake.out" || fail "the static host prints otherwise"

# ------------------------------------------------------------- packages

# Every file a full install makes is in exactly one package, and in the one
# meant for it; the packages add only their documentation and the driver's
# PPD updater.
DESTDIR=$work/all cmake --install "$build" >/dev/null
(cd "$work/all" && find . ! -type d | sort) >"$work/install.txt"
: >"$work/packaged.txt"
for deb in $debs; do
    pkg=$(dpkg-deb -f "$deb" Package)
    dpkg-deb -c "$deb" | awk -v p="$pkg" '$1 !~ /^d/ { print $6, p }' >>"$work/packaged.txt"
done
sort -o "$work/packaged.txt" "$work/packaged.txt"
awk '{ print $1 }' "$work/packaged.txt" | uniq -d >"$work/twice.txt"
[ -s "$work/twice.txt" ] && fail "files in more than one package: $(cat "$work/twice.txt")"
awk '$1 !~ /^\.\/usr\/share\/(doc\/|cups\/ppd-updaters\/)/ { print $1 }' "$work/packaged.txt" |
    comm -3 - "$work/install.txt" >"$work/unpackaged.txt"
[ -s "$work/unpackaged.txt" ] && fail "installed but not packaged, or packaged but not installed:
$(cat "$work/unpackaged.txt")"

package_for() {
    case $1 in
    */libfc.so.*) echo libfc3 ;;
    ./usr/include/* | */libfc.a | */libfc.so | */cmake/fc/* | */pkgconfig/fc.pc) echo libfc-dev ;;
    ./usr/bin/fcformat | ./usr/bin/fcdecode | */man1/fcformat.1.gz | */man1/fcdecode.1.gz)
        echo fc-tools
        ;;
    ./usr/lib/cups/* | ./usr/share/ppd/* | ./usr/share/cups/* | */man8/rastertofc.8.gz | \
        */man8/commandtofc.8.gz)
        echo printer-driver-fc
        ;;
    ./usr/bin/fc-printer-app | */man1/fc-printer-app.1.gz | */systemd/system/* | \
        */sysusers.d/fc-printer-app.conf | ./etc/pam.d/*)
        echo fc-printer-app
        ;;
    ./usr/share/doc/*/*)
        pkg=${1#./usr/share/doc/}
        echo "${pkg%%/*}"
        ;;
    esac
}
while read -r path pkg; do
    want=$(package_for "$path")
    [ -z "$want" ] || [ "$want" = "$pkg" ] || fail "$path is in $pkg, not in $want"
done <"$work/packaged.txt"

# A program comes with its man page.
for program in usr/bin/fcformat usr/bin/fcdecode usr/bin/fc-printer-app \
    usr/lib/cups/filter/rastertofc usr/lib/cups/filter/commandtofc; do
    name=${program##*/}
    grep -q "^\./$program " "$work/packaged.txt" || continue
    grep -q "/man[18]/$name\.[18]\.gz " "$work/packaged.txt" || fail "$name has no man page"
done
dpkg-deb -I "$work"/debs/libfc3_*.deb shlibs | grep -q '^libfc 3 libfc3 ' ||
    fail "libfc3 does not declare its shared library"
# Its symbols file lists exactly what the library exports.
dpkg-deb -I "$work"/debs/libfc3_*.deb symbols >"$work/symbols.txt" || fail "libfc3 has no symbols file"
sed -n 's/^ \([A-Za-z_0-9]*\)@Base .*/\1/p' "$work/symbols.txt" | sort >"$work/symbols-listed.txt"
nm -D --defined-only "$build/src/libfc.so" | awk '$2 == "T" { print $3 }' | sort >"$work/symbols-exported.txt"
cmp -s "$work/symbols-listed.txt" "$work/symbols-exported.txt" ||
    fail "libfc3's symbols file and the library's exports differ: $(diff "$work/symbols-listed.txt" "$work/symbols-exported.txt")"
# Multi-Arch: the library and its development files co-install.
for pkg in libfc3 libfc-dev; do
    [ "$(dpkg-deb -f "$work"/debs/${pkg}_*.deb Multi-Arch)" = same ] || fail "$pkg is not Multi-Arch: same"
done

# Every package carries its copyright file and changelog.
for deb in $debs; do
    pkg=$(dpkg-deb -f "$deb" Package)
    for file in copyright changelog.gz; do
        grep -q "^\./usr/share/doc/$pkg/$file $pkg\$" "$work/packaged.txt" || fail "$pkg has no $file"
    done
done

# lintian --pedantic: no tag at all (docs/packaging.md lists the
# experimental ones it does not show), and no binary built without the
# hardening flags (those are informational tags).
say "lintian"
# The source package too, which make debs made of the tree it built.
srcdir=$(dirname "$(dirname "$build")")
dsc=$(ls "$srcdir"/fc_*.dsc) || fail "make debs made no source package"
tar tf "$srcdir"/fc_*.tar.xz | grep -E '/(build|obj-[^/]*)/' >&2 &&
    fail "the source package carries build trees"
# shellcheck disable=SC2086
lintian --no-cfg --pedantic --info --fail-on error,warning,info,pedantic $debs "$dsc" >"$work/lintian.txt" 2>&1 || {
    cat "$work/lintian.txt" >&2
    fail "lintian"
}
grep 'hardening-' "$work/lintian.txt" >&2 && fail "lintian: binaries built without hardening"

# ----------------------------------------------------- install, try, purge

if [ "$(id -u)" != 0 ]; then
    say "not root: the packages are built and checked but not installed"
    exit 0
fi
installed_packages >"$work/system-before.txt"
if sh "$top/tests/install/throwaway-root.sh" --probe; then
    say "installing in a throwaway root (the system is left as it is)"
    FC_TOP=$top FC_BUILD=$build FC_THROWAWAY_ROOT=1 sh "$top/tests/install/throwaway-root.sh" \
        sh "$top/tests/install/try-packages.sh" "$work"
elif [ "${CI:-}" = true ] || [ "${FC_INSTALL_TEST:-}" = 1 ]; then
    say "no throwaway root here: installing on this system, as CI=true or FC_INSTALL_TEST=1 asks"
    FC_TOP=$top FC_BUILD=$build sh "$top/tests/install/try-packages.sh" "$work"
else
    say "no throwaway root here (it needs unshare and overlayfs): the packages are built and"
    say "checked but not installed; FC_INSTALL_TEST=1 installs them on this system and purges them"
    exit 0
fi
installed_packages | cmp -s - "$work/system-before.txt" ||
    fail "the system's installed packages changed"

# Each package alone on a fresh minimal Debian 12 root made by mmdebstrap
# from Debian's archive (about a minute for both): the printer application
# and the driver each print a PDF with what their Depends bring, and purge
# clean.  FC_FRESH_ROOT=0 leaves it out.
if [ "${FC_FRESH_ROOT:-1}" = 1 ] && command -v mmdebstrap >/dev/null; then
    say "fresh roots: each package alone (tests/install/fresh-root.sh)"
    FCDECODE=$build/tools/fcdecode/fcdecode timeout 900 sh "$top/tests/install/fresh-root.sh" \
        "$work/debs" app driver || fail "fresh roots"
fi
