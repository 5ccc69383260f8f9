#!/bin/sh
# simd_streams.sh FCFORMAT WORK: fcformat under each FC_SIMD value makes the
# streams it makes by default, byte for byte: every kernel table (composer,
# row store, halftoning, separation) gives the same bytes whichever entry it
# takes.
set -eu
fcformat=$1 work=$2
rm -rf "$work"
mkdir -p "$work"
cd "$work"
awk 'BEGIN {
    w = 300; h = 200
    printf "P3\n%d %d\n255\n", w, h
    for (y = 0; y < h; y++) {
        line = ""
        for (x = 0; x < w; x++)
            line = line int(255 * x / w) " " int(255 * y / h) " " int(127 + 127 * sin((x + y) / 20)) " "
        print line
    }
}' >picture.ppm
status=0
for args in "--test-page --planes 6 --quality 4 --pass-class 5" \
    "--test-page --planes 4 --halftone ordered" "--test-page --planes 1 --quality 0" \
    "--planes 3 picture.ppm" "--planes 6 --width 700 picture.ppm"; do
    # shellcheck disable=SC2086 # options a word each
    "$fcformat" $args -o default.prn >/dev/null
    for simd in portable sse2 avx2 neon; do
        # shellcheck disable=SC2086
        FC_SIMD=$simd "$fcformat" $args -o "$simd.prn" >/dev/null
        cmp -s default.prn "$simd.prn" || {
            echo "FC_SIMD=$simd fcformat $args: the stream differs from the default's"
            status=1
        }
    done
done
[ "$status" = 0 ] && echo "every FC_SIMD value gives the default streams"
exit $status
