# Shared part of the mingw-w64 toolchains; FC_MINGW_TRIPLE names the target.
set(CMAKE_SYSTEM_NAME Windows)

# The posix thread model: the win32 one cannot build GoogleTest.
set(CMAKE_C_COMPILER ${FC_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${FC_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${FC_MINGW_TRIPLE}-windres)
set(CMAKE_OBJDUMP ${FC_MINGW_TRIPLE}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${FC_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Link the C++ runtime and winpthread in: the DLL and the test programs then
# need nothing beyond KERNEL32 and the system's C runtime.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Test programs run under wine (headless, quiet).  Tests are listed when
# ctest runs, so building needs no wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../wine-run.sh ${CMAKE_BINARY_DIR}/wineprefix)
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
