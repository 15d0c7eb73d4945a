#!/bin/sh
# Builds the libFuzzer targets with clang and the sanitizers in a build
# directory of their own, then runs fuzz_hexfile for a bounded time.
# Usage: fuzz/run-fuzzers.sh [BUILD-DIR [SECONDS]]   (defaults: build/fuzz, 60)
# Exits non-zero when the build fails or the fuzzer finds a crash, a leak or
# undefined behaviour; the failing input is left in BUILD-DIR/fuzz/artifacts.
set -eu

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$source_dir/build/fuzz}
seconds=${2:-60}
compiler=${CXX_FUZZ:-clang++-14}

cmake -S "$source_dir" -B "$build_dir" -G Ninja -DBOOTLOAD_FUZZ=ON -DBOOTLOAD_BENCHMARKS=OFF \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$compiler"
cmake --build "$build_dir" --target fuzz_hexfile

work=$build_dir/fuzz
corpus=$work/corpus/hexfile
mkdir -p "$corpus" "$work/artifacts"
# The fuzzer grows the working corpus; the checked-in seeds stay as they are.
"$work/fuzz_hexfile" -max_total_time="$seconds" -print_final_stats=1 \
    -dict="$source_dir/fuzz/hexfile.dict" -artifact_prefix="$work/artifacts/" \
    "$corpus" "$source_dir/fuzz/corpus/hexfile"
