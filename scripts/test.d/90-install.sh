# Installing fc: a staged install that hosts build against by find_package
# and by pkg-config, then the Debian packages: built, checked, installed on
# this machine, tried (tools, lpinfo -m through a private cupsd, the example
# against /usr) and purged again, with every package they pulled in, so the
# machine ends as it began.
set -eu
top=$(pwd)
jobs=$(nproc)
build=$top/build/deb
work=$(mktemp -d /tmp/fc-install.XXXXXX)
chmod 755 "$work" # apt reads the packages from here as its own user
export DEBIAN_FRONTEND=noninteractive
packages="libfc3 libfc-dev fc-tools printer-driver-fc fc-printer-app"
cupsd_pid=""
purge_pending=no

say() { echo "90-install: $*"; }
fail() {
    echo "90-install: FAILED: $*" >&2
    exit 1
}

installed_packages() {
    dpkg-query -W -f='${binary:Package} ${db:Status-Status}\n' | awk '$2 == "installed" { print $1 }' |
        sort
}

# Purge what this stage installed: every package installed now that was not
# before it began.
purge_new_packages() {
    installed_packages >"$work/now.txt"
    new=$(comm -13 "$work/before.txt" "$work/now.txt" | tr '\n' ' ')
    if [ -n "$new" ]; then
        apt-get purge -y -q $new >"$work/purge.log" 2>&1 || {
            cat "$work/purge.log" >&2
            return 1
        }
    fi
    purge_pending=no
}

cleanup() {
    status=$?
    trap - EXIT INT TERM
    if [ -n "$cupsd_pid" ]; then
        kill "$cupsd_pid" 2>/dev/null || true
        wait "$cupsd_pid" 2>/dev/null || true
    fi
    if [ "$purge_pending" = yes ]; then
        say "removing the packages after a failure"
        purge_new_packages || status=1
    fi
    rm -rf "$work"
    exit $status
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# ---------------------------------------------------------------- build

say "building for /usr"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
    -DFC_WERROR=ON -DFC_BUILD_TESTS=OFF -DFC_BUILD_CUPS=ON -DFC_BUILD_APP=ON >"$work/configure.log" ||
    {
        cat "$work/configure.log" >&2
        fail "configure"
    }
cmake --build "$build" -j "$jobs" >"$work/build.log" || {
    tail -50 "$work/build.log" >&2
    fail "build"
}

# ------------------------------------------------------- staged install

# The example host, built against an install tree by one method and run; its
# output is kept to compare the methods.
build_example() { # name, extra cmake arguments...
    name=$1
    shift
    cmake -S "$top/examples" -B "$work/$name" -G Ninja "$@" >"$work/$name.log" 2>&1 &&
        cmake --build "$work/$name" >>"$work/$name.log" 2>&1 || {
        cat "$work/$name.log" >&2
        fail "example host ($name) does not build"
    }
    "$work/$name/printjob" >"$work/$name.out" || fail "example host ($name) failed"
}

# The library a program loads, as the dynamic loader resolves it.
loaded_libfc() { ldd "$1" | awk '/libfc\.so/ { print $3 }'; }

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

say "building the Debian packages"
(cd "$build" && cpack -G DEB -B "$work/debs") >"$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log" >&2
    fail "cpack"
}
debs=$(ls "$work"/debs/*.deb)

# Every file a full install makes is in exactly one package, and in the one
# meant for it.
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
awk '{ print $1 }' "$work/packaged.txt" | comm -3 - "$work/install.txt" >"$work/unpackaged.txt"
[ -s "$work/unpackaged.txt" ] && fail "installed but not packaged, or packaged but not installed:
$(cat "$work/unpackaged.txt")"

package_for() {
    case $1 in
    */libfc.so.*) echo libfc3 ;;
    ./usr/include/* | */libfc.a | */libfc.so | */cmake/fc/* | */pkgconfig/fc.pc) echo libfc-dev ;;
    ./usr/bin/fcformat | ./usr/bin/fcdecode | */man1/fcformat.1.gz | */man1/fcdecode.1.gz)
        echo fc-tools
        ;;
    ./usr/lib/cups/* | ./usr/share/ppd/* | ./usr/share/cups/* | */man8/rastertofc.8.gz)
        echo printer-driver-fc
        ;;
    ./usr/bin/fc-printer-app | */man1/fc-printer-app.1.gz) echo fc-printer-app ;;
    esac
}
while read -r path pkg; do
    want=$(package_for "$path")
    [ -z "$want" ] || [ "$want" = "$pkg" ] || fail "$path is in $pkg, not in $want"
done <"$work/packaged.txt"

# A program comes with its man page.
for program in usr/bin/fcformat usr/bin/fcdecode usr/bin/fc-printer-app \
    usr/lib/cups/filter/rastertofc; do
    name=${program##*/}
    grep -q "^\./$program " "$work/packaged.txt" || continue
    grep -q "/man[18]/$name\.[18]\.gz " "$work/packaged.txt" || fail "$name has no man page"
done
dpkg-deb -I "$work"/debs/libfc3_*.deb shlibs | grep -q '^libfc 3 libfc3 ' ||
    fail "libfc3 does not declare its shared library"

# ----------------------------------------------------- install, try, purge

if [ "$(id -u)" != 0 ]; then
    say "not root: the packages are built and checked but not installed"
    exit 0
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

# The printer's PPDs, by the name lpinfo shows.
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

# A private scheduler on a socket of its own, for lpinfo.
start_cupsd() {
    cups=$work/cups
    mkdir -p "$cups/conf" "$cups/cache" "$cups/state" "$cups/spool" "$cups/tmp" "$cups/log"
    cat >"$cups/conf/cupsd.conf" <<EOF
Listen $cups/socket
LogLevel warn
Browsing No
WebInterface No
<Location />
  Order allow,deny
  Allow all
</Location>
EOF
    cat >"$cups/conf/cups-files.conf" <<EOF
ServerRoot $cups/conf
CacheDir $cups/cache
StateDir $cups/state
RequestRoot $cups/spool
TempDir $cups/tmp
AccessLog $cups/log/access_log
ErrorLog $cups/log/error_log
PageLog $cups/log/page_log
EOF
    /usr/sbin/cupsd -f -c "$cups/conf/cupsd.conf" -s "$cups/conf/cups-files.conf" &
    cupsd_pid=$!
    i=0
    while [ ! -S "$cups/socket" ]; do
        i=$((i + 1))
        [ $i -le 100 ] && kill -0 "$cupsd_pid" 2>/dev/null || fail "cupsd did not start"
        sleep 0.1
    done
}

# Whether lpinfo -m lists each of the printer's PPDs, as expected: "listed"
# or "unlisted", and when, for the message.
check_lpinfo() {
    [ -n "$ppds" ] || return 0
    CUPS_SERVER=$cups/socket timeout 60 lpinfo -m >"$work/models.txt" || fail "lpinfo -m"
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
    # Each PPD calls filters that the packages installed.
    for ppd in $ppds; do
        sed -n 's/^\*cupsFilter2: *"\(.*\)".*/\1/p' "/$ppd" | while read -r _ _ _ filter; do
            [ -n "${filter:-}" ] || continue
            [ -x "/usr/lib/cups/filter/$filter" ] || fail "$ppd calls $filter, which is not installed"
        done
        sed -n 's/^\*cupsFilter: *"\(.*\)".*/\1/p' "/$ppd" | while read -r _ _ filter; do
            [ -x "/usr/lib/cups/filter/$filter" ] || fail "$ppd calls $filter, which is not installed"
        done
    done
fi

# A page through the installed driver, as the scheduler would run it: a PDF
# through cups-filters into rastertofc, and a stream that fcdecode reads.
if [ -n "$ppds" ] && [ -x /usr/bin/fcdecode ]; then
    printf '%s\n' '%!PS' '72 72 288 288 rectfill showpage' >"$work/page.ps"
    gs -q -dSAFER -sDEVICE=pdfwrite -o "$work/page.pdf" "$work/page.ps"
    for ppd in $ppds; do
        cupsfilter -p "/$ppd" -m printer/fc -e "$work/page.pdf" >"$work/page.prn" \
            2>"$work/cupsfilter.log" || {
            tail -20 "$work/cupsfilter.log" >&2
            fail "cupsfilter with $ppd"
        }
        grep -q '^PAGE: 1 1' "$work/cupsfilter.log" || fail "cupsfilter with $ppd printed no page"
        /usr/bin/fcdecode "$work/page.prn" >/dev/null || fail "the installed driver's stream does not decode"
    done
    say "a PDF printed through the installed driver decodes"
fi

# The development package: the example against /usr, by both methods.
build_example usr-cmake -DFC_EXAMPLE_FIND=cmake
build_example usr-pkgconfig -DFC_EXAMPLE_FIND=pkg-config
cmp -s "$work/usr-cmake.out" "$work/stage-cmake.out" || fail "the example against /usr prints otherwise"

say "purging the packages"
purge_new_packages || fail "apt-get purge"
installed_packages | cmp -s - "$work/before.txt" || fail "the installed packages differ from before"
while read -r path; do
    if [ -e "$path" ] || [ -L "$path" ]; then
        grep -qxF "$path" "$work/existing.txt" || fail "$path is left after the purge"
    fi
done <"$work/paths.txt"
check_lpinfo unlisted "after the purge"
say "installed, tried and removed: $(ls "$work"/debs/*.deb | sed 's|.*/||; s|_.*||' | tr '\n' ' ')"
