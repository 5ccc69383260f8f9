# The printer application under load and bad input: ten rounds of thirty
# concurrent jobs, good and broken, with malformed requests (a few minutes).
set -eu
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
b=build/default
sh tests/soak/soak.sh "$b/app/fc-printer-app" "$b/tests/soak/soak_fixture" \
    "$b/tests/soak/soak_check" tests/soak "${FC_SOAK_ROUNDS:-10}" 30
