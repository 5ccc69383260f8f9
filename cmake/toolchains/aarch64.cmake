# 64-bit ARM Linux (aarch64), cross-built with clang against Debian's arm64
# libraries of the multiarch tree (libc6-dev:arm64, libstdc++-12-dev:arm64
# and the rest of scripts/deps/arm64.txt), linked by binutils-aarch64-linux-
# gnu.  Clang, not Debian's aarch64 g++: that conflicts with g++-multilib,
# which the 32-bit x86 build needs on the same machine.  Test programs run
# under qemu-user; their loader and C library are the multiarch ones
# (/lib/ld-linux-aarch64.so.1), so no -L root and no binfmt handler are
# needed.  (Mixing the cross packages' loader from /usr/aarch64-linux-gnu
# with the multiarch C library hangs threaded programs under qemu.)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_CXX_COMPILER_TARGET aarch64-linux-gnu)

# Libraries from /usr/lib/aarch64-linux-gnu only; headers are shared.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
