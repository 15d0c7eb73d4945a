#!/bin/sh
# Sets up the machine, builds everything and runs every test: the unit
# tests, the simulated device, the comparison with python3-intelhex, the
# real executable under Wine, and a bounded fuzzing run. Then prints the
# benchmark figures. Screenshots land in build/native/artifacts.
set -eu
cd "$(dirname "$0")"
.ci/install-deps
./build.sh
ctest --test-dir build/native --output-on-failure -j 2
# The fuzzer's progress goes to a log; its final figures and any finding are shown.
if fuzz/run-fuzzers.sh build/fuzz "${BOOTLOAD_FUZZ_SECONDS:-60}" >build/fuzz.log 2>&1; then
    grep -E '^stat::(number_of_executed_units|peak_rss_mb)|^Done' build/fuzz.log || true
else
    tail -60 build/fuzz.log
    echo "fuzzing found a failure; the log is build/fuzz.log"
    exit 1
fi

echo "--- benchmarks (figures, not tests)"
build/native/bench/HexLoadBenchmark --benchmark_min_time=0.5
sh bench/wine/timer-rate.sh build/win32
sh bench/wine/comm-call-cost.sh build/win32
sh bench/wine/bar-repaint-cost.sh build/win32
sh bench/upload/upload-rate.sh build
