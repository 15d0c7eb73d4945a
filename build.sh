#!/bin/sh
# Builds everything: the Windows executable (build/win32) and the native
# core, tools and tests (build/native), with every warning an error. Set-up
# of the machine is .ci/install-deps.
set -eu
cd "$(dirname "$0")"
# The toolchain is given only when the folder is configured the first time:
# CMake keeps it, and names it unused when it is given again.
if [ -f build/win32/CMakeCache.txt ]; then
    cmake -S . -B build/win32 -DBOOTLOAD_WARNINGS_AS_ERRORS=ON
else
    cmake -S . -B build/win32 -G Ninja --toolchain cmake/mingw-w64-i686.cmake -DCMAKE_BUILD_TYPE=Release \
          -DBOOTLOAD_WARNINGS_AS_ERRORS=ON
fi
cmake --build build/win32
cmake -S . -B build/native -G Ninja -DBOOTLOAD_WIN32_DIR="$PWD/build/win32" -DBOOTLOAD_WARNINGS_AS_ERRORS=ON
cmake --build build/native
