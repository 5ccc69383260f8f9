# The library and the whole unit suite as 32-bit x86 Linux programs, and the
# raw host's stream against the 64-bit build's.
set -eu
jobs=$(nproc)
cmake --preset m32 >/dev/null
cmake --build --preset m32 -j "$jobs"
ctest --preset m32 -j "$jobs"
