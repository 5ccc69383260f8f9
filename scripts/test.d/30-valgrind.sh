# The library's unit tests once under valgrind: no leak, no invalid access.
set -eu
cmake --preset default >/dev/null
cmake --build --preset default --target fc_lib_tests >/dev/null
FC_SWEEP_PAGES=15 valgrind --quiet --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect \
    build/default/tests/lib/fc_lib_tests --gtest_brief=1
