#!/bin/sh
# The main job: install what is missing, build the tools in the fast Release
# configuration, format the built-in test page, render what it prints and
# show the ink report.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
cd "$top"
"$here/install-deps.sh" core tools

build=build/demo
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFC_WERROR=ON \
    -DFC_BUILD_TESTS=OFF -DFC_BUILD_CUPS=OFF -DFC_BUILD_APP=OFF >/dev/null
cmake --build "$build" --target fcformat -j "$(nproc)"

"$build/tools/fcformat/fcformat" --test-page -o "$build/testpage.prn" \
    --preview "$build/testpage.png"
echo "demo: stream in $build/testpage.prn, what it prints in $build/testpage.png"
echo "demo: send it to the printer with e.g.  lp -o raw $build/testpage.prn"
