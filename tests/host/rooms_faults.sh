#!/bin/sh
# rooms_faults.sh CHECK WORK: check-rooms.sh on a small tree with one fault
# of each kind beside includes it must let through; each fault is named,
# and nothing else.
set -eu
check=$1 work=$2
rm -rf "$work"
for d in output image job colour halftone raster render; do mkdir -p "$work/host/$d"; done
mkdir -p "$work/src" "$work/include"
: >"$work/host/fchost.h"
: >"$work/include/fc.h"
for h in image/fchost_image.h job/fchost_job.h colour/fchost_colour.h colour/colour_separation.h \
    halftone/halftone_kernels.h; do
    : >"$work/host/$h"
done
# file|include|what check-rooms must say ("" for nothing)
while IFS='|' read -r file inc says; do
    printf '#include "%s"\n' "$inc" >>"$work/$file"
    echo "$says" >>"$work/expected"
done <<'CASES'
host/image/above.cpp|fchost_job.h|host/image/above.cpp includes fchost_job.h of room job, which is above image
host/halftone/private.cpp|colour_separation.h|host/halftone/private.cpp includes colour_separation.h, a private header of room colour
host/job/umbrella.cpp|fchost.h|host/job/umbrella.cpp includes the umbrella fchost.h
host/raster/path.cpp|halftone/halftone_kernels.h|host/raster/path.cpp includes halftone/halftone_kernels.h by a path
host/stray.cpp|fchost_image.h|host/stray.cpp is in no room
src/core.cpp|fchost_image.h|src/core.cpp includes fchost_image.h of the host library
host/halftone/good.cpp|fchost_colour.h|
host/halftone/good.cpp|halftone_kernels.h|
host/job/good.cpp|fc.h|
src/good.cpp|fc.h|
CASES
status=0
sh "$check" "$work" >"$work/out" || status=$?
[ "$status" = 1 ] || {
    echo "check-rooms exited $status on a tree with faults"
    cat "$work/out"
    exit 1
}
missing=0
while read -r says; do
    [ -z "$says" ] && continue
    grep -qF "$says" "$work/out" || {
        echo "not reported: $says"
        missing=1
    }
done <"$work/expected"
grep -q 'good\.cpp' "$work/out" && {
    echo "reported a sound include:"
    grep 'good\.cpp' "$work/out"
    missing=1
}
grep -qx 'check-rooms: 6 faults' "$work/out" || {
    echo "expected 6 faults:"
    cat "$work/out"
    missing=1
}
[ "$missing" = 0 ] && echo "each fault named, sound includes let through"
exit $missing
