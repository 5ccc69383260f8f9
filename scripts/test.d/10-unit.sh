# The whole suite in the default build, warnings as errors.  The soak
# (label soak) has a stage of its own, 70-soak.
set -eu
jobs=$(nproc)
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs" -LE soak
