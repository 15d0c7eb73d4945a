#!/bin/sh
# Prints what one move of the upload window's progress bar costs under Wine,
# headless: in a prefix as Wine makes it (its default theme active) and in
# one whose theme is switched off, each with and without the bar's own
# visual style.
#   bar-repaint-cost.sh WIN32_BUILD_DIR
build_dir=${1:-build/win32}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../tests/wine/wine-env.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/bar-repaint-cost.XXXXXX")
trap 'wine_prefix_stop; xvfb_stop; rm -rf "$work"' EXIT
xvfb_start 800x600x24
wine_prefix_init "$work/themed"
printf 'prefix as made, '
wine "$build_dir/bench/BarRepaintCost.exe"
wine_prefix_stop
wine_prefix_init "$work/plain"
wine_theme_off
printf 'theme off,       '
wine "$build_dir/bench/BarRepaintCost.exe"
