# Shell helpers of the install test (scripts/test.d/90-install.sh and
# tests/install/try-packages.sh), sourced with $work set to its scratch folder.

say() { echo "90-install: $*"; }
fail() {
    echo "90-install: FAILED: $*" >&2
    exit 1
}

installed_packages() {
    dpkg-query -W -f='${binary:Package} ${db:Status-Status}\n' | awk '$2 == "installed" { print $1 }' |
        sort
}

# The library a program loads, as the dynamic loader resolves it.
loaded_libfc() { ldd "$1" | awk '/libfc\.so/ { print $3 }'; }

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
