#!/bin/sh
# Builds everything: the Windows executable (build/win32) and the native
# core, tools and tests (build/native). Set-up of the machine is
# .ci/install-deps.
set -eu
cd "$(dirname "$0")"
cmake -S . -B build/win32 -G Ninja --toolchain cmake/mingw-w64-i686.cmake -DCMAKE_BUILD_TYPE=Release
cmake --build build/win32
cmake -S . -B build/native -G Ninja -DBOOTLOAD_WIN32_DIR="$PWD/build/win32"
cmake --build build/native
