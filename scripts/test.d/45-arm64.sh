# The library, the host library and the tools cross-built for 64-bit ARM
# (aarch64) and their whole unit suite run under qemu-user, with fcformat's
# streams compared byte for byte with a native build's on the test pages and
# a sample of images (tests/abi).
set -eu
jobs=$(nproc)
cmake --preset arm64 >/dev/null
cmake --build --preset arm64 -j "$jobs"
ctest --preset arm64 -j "$jobs"
