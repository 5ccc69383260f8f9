# The library, the host library, the tools, the CUPS driver and the printer
# application cross-built for 64-bit ARM (aarch64), and their suite run
# under qemu-user: the unit tests, the filters run directly and through
# cupsfilter and a private cupsd (x86-64 CUPS starting the arm64 filters
# through scripts that run them under qemu), and fcformat's streams compared
# byte for byte with a native build's on the test pages and a sample of
# images (tests/abi).  The printer application's server tests, which start
# it from shell scripts by its own name, run on x86-64 only.
set -eu
jobs=$(nproc)
cmake --preset arm64 >/dev/null
cmake --build --preset arm64 -j "$jobs"
ctest --preset arm64 -j "$jobs"
