# The whole suite in the default build, warnings as errors; the printer
# application under load (label soak) has a stage of its own.
set -eu
jobs=$(nproc)
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs" -LE soak
