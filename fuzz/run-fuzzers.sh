#!/bin/sh
# Builds the libFuzzer targets with clang and the sanitizers in a build
# directory of their own, then runs each for a bounded time: fuzz_hexfile
# (the HEX loader), fuzz_session (the upload session), fuzz_pe_resource
# (the resource lookup in executables), fuzz_fill_container (the packer's
# container fill) and fuzz_hex_check (the packer's test of a HEX text).
# Usage: fuzz/run-fuzzers.sh [BUILD-DIR [SECONDS]]   (defaults: build/fuzz, 60 per target)
# Exits non-zero when the build fails or the fuzzer finds a crash, a leak or
# undefined behaviour; the failing input is left in BUILD-DIR/fuzz/artifacts.
set -eu

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$source_dir/build/fuzz}
seconds=${2:-60}
compiler=${CXX_FUZZ:-clang++-14}

cmake -S "$source_dir" -B "$build_dir" -G Ninja -DBOOTLOAD_FUZZ=ON -DBOOTLOAD_BENCHMARKS=OFF \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$compiler"
cmake --build "$build_dir" --target bootload_fuzzers

work=$build_dir/fuzz
mkdir -p "$work/artifacts"
# Each fuzzer grows its working corpus; the checked-in seeds stay as they are.
run_fuzzer() {
    name=$1
    shift
    mkdir -p "$work/corpus/$name"
    echo "--- fuzz_$name"
    "$work/fuzz_$name" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$work/artifacts/" "$@" "$work/corpus/$name" "$source_dir/fuzz/corpus/$name"
}
run_fuzzer hexfile -dict="$source_dir/fuzz/hexfile.dict"
run_fuzzer session
run_fuzzer pe_resource
run_fuzzer fill_container
run_fuzzer hex_check -dict="$source_dir/fuzz/hexfile.dict"
