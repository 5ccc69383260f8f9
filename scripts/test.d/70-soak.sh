# The printer application under load and bad input: each broken document
# alone, a driverless CUPS queue in front of it, and rounds of thirty
# concurrent jobs, good and broken, with malformed requests (minutes).
set -eu
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
ctest --preset default -L soak -E '^app\.soak$'
b=build/default
sh tests/soak/soak.sh "$b/app/fc-printer-app" "$b/tests/soak/soak_fixture" \
    "$b/tests/soak/soak_check" tests/soak "${FC_SOAK_ROUNDS:-30}" 30
