#!/bin/sh
# Prints the timer's ticks per second under Wine, headless.
#   timer-rate.sh WIN32_BUILD_DIR
build_dir=${1:-build/win32}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../tests/wine/wine-env.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/timer-rate.XXXXXX")
trap 'wine_prefix_stop; xvfb_stop; rm -rf "$work"' EXIT
xvfb_start 800x600x24
wine_prefix_init "$work/prefix"
wine "$build_dir/bench/TimerRate.exe"
