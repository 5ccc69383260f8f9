#!/bin/sh
# fcformat's peak memory against page height: a photo-like RGB page of
# 5100 x 6600 pixels (US Letter at 600 dpi) and the same page three times as
# tall, as raw PPM and as PNG, formatted to four planes; the peak resident
# set of each run from /usr/bin/time.  fcformat reads, separates and
# halftones a row at a time, so the tall page should cost about what the
# short one does.
# Usage: bench/fcformat-memory.sh [BUILD_DIR]
#   BUILD_DIR holds tools/fcformat/fcformat (default build/bench, else
#   build/default).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
build=${1:-}
if [ -z "$build" ]; then
    for b in "$top/build/bench" "$top/build/default"; do
        if [ -x "$b/tools/fcformat/fcformat" ]; then build=$b; break; fi
    done
fi
fcformat=$build/tools/fcformat/fcformat
[ -x "$fcformat" ] || { echo "fcformat-memory: no fcformat under ${build:-build/bench or build/default}" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "fcformat-memory: /usr/bin/time is not installed (scripts/deps/bench.txt)" >&2; exit 2; }
command -v python3 >/dev/null 2>&1 || { echo "fcformat-memory: python3 is needed to make the pages" >&2; exit 2; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/fc-memory.XXXXXX")
trap 'rm -rf "$tmp"' EXIT INT TERM

# Smooth colour gradients with a little noise in every row: what a photo
# costs the separation and the halftoning, without a photo file.
python3 - "$tmp" <<'PY'
import random, struct, sys, zlib
out = sys.argv[1]
width = 5100
random.seed(5)
rows = []
for y in range(64):
    row = bytearray(width * 3)
    for x in range(width):
        n = random.randrange(16)
        row[3 * x] = (x * 255 // width + n) & 255
        row[3 * x + 1] = (y * 4 + n) & 255
        row[3 * x + 2] = (255 - x * 255 // width + n) & 255
    rows.append(bytes(row))

def write_ppm(path, height):
    with open(path, 'wb') as f:
        f.write(b'P6\n%d %d\n255\n' % (width, height))
        for y in range(height):
            f.write(rows[y % 64])

def write_png(path, height):
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
    z = zlib.compressobj(1)
    body = bytearray()
    for y in range(height):
        body += z.compress(b'\0' + rows[y % 64])
    body += z.flush()
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n')
        f.write(chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b'IDAT', bytes(body)))
        f.write(chunk(b'IEND', b''))

for name, height in (('page', 6600), ('tall', 19800)):
    write_ppm('%s/%s.ppm' % (out, name), height)
    write_png('%s/%s.png' % (out, name), height)
PY

# peak FILE: the peak resident set of fcformat on FILE, in KiB.
peak() {
    /usr/bin/time -f "%M" -o "$tmp/time" "$fcformat" "$tmp/$1" --planes 4 -o "$tmp/out.prn" \
        >/dev/null 2>"$tmp/err" || { cat "$tmp/err" >&2; exit 1; }
    tail -n 1 "$tmp/time"
}

echo "machine: $(lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -n 1), $(nproc --all) cores"
echo "fcformat peak resident set, 4 planes, error diffusion:"
echo
echo "| input | 5100 x 6600 MiB | 5100 x 19800 MiB | tall / page |"
echo "|---|---:|---:|---:|"
for kind in ppm png; do
    a=$(peak page.$kind)
    b=$(peak tall.$kind)
    echo "$kind $a $b" | awk '{printf "| %s | %.1f | %.1f | %.2fx |\n", $1, $2 / 1024, $3 / 1024, $3 / $2}'
done
