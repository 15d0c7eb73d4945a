#!/bin/sh
# The Windows release zip as a user gets it: its four files, their SHA-256
# sums, its texts with CRLF line ends and its exe the build's own. Unpacked
# into an empty folder and run in an empty Wine prefix, headless under Xvfb,
# its exe packs a release as README-Windows.txt says, and the release shows
# its main window (screenshot), closes and writes its settings where the text
# says they are.
#   zip-test.sh WIN32_BUILD_DIR VERSION ARTIFACT_DIR
# Makes the zip with the build's package target; takes the zip there when
# the folder is no configured build. Exits 77 (skipped) when wine or Xvfb is
# missing.

build_dir=${1:?usage: zip-test.sh WIN32_BUILD_DIR VERSION ARTIFACT_DIR}
version=${2:?}
artifacts=${3:?}
here=$(cd "$(dirname "$0")" && pwd)
zip=$build_dir/BootloadUploader-$version-win32.zip

. "$here/wine-env.sh"
require_tools wine Xvfb
for tool in cmake unzip sha256sum xdotool import; do
    command -v "$tool" >/dev/null 2>&1 || { echo "FAIL needs $tool"; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/zip-test.XXXXXX")
prefix_made=
cleanup() {
    [ -z "$prefix_made" ] || wine_prefix_stop
    xvfb_stop
    rm -rf "$work"
}
trap cleanup EXIT

# "LINES CRLF-LINES" of a text file: equal when every line ends in CRLF.
line_ends() { printf '%s %s' "$(wc -l <"$1")" "$(grep -c "$(printf '\r')\$" "$1")"; }

echo "--- the zip"
if [ -f "$build_dir/CMakeCache.txt" ]; then
    cmake --build "$build_dir" --target package >"$work/package.log" 2>&1 ||
        { cat "$work/package.log"; echo "FAIL the package target"; exit 1; }
fi
[ -f "$zip" ] || { echo "FAIL no $zip"; exit 1; }
check "files" "BootloadUploader.exe LICENSE.txt README-Windows.txt SHA256SUMS " \
    "$(unzip -Z1 "$zip" | LC_ALL=C sort | tr '\n' ' ')"

unpacked=$work/unpacked
mkdir "$unpacked"
unzip -q "$zip" -d "$unpacked" || { echo "FAIL the zip does not unpack"; exit 1; }
check "sums" "BootloadUploader.exe: OK|README-Windows.txt: OK|LICENSE.txt: OK|exit 0" \
    "$(cd "$unpacked" && { sha256sum --check --strict SHA256SUMS 2>&1; echo "exit $?"; } | tr '\n' '|' | sed 's/|$//')"
[ -f "$build_dir/BootloadUploader.exe" ] &&
    check "the build's exe" same "$(cmp -s "$unpacked/BootloadUploader.exe" "$build_dir/BootloadUploader.exe" && echo same)"
for text in README-Windows.txt LICENSE.txt; do
    ends=$(line_ends "$unpacked/$text")
    check "$text in CRLF lines" "${ends% *} ${ends% *}" "$ends"
done
check "README-Windows.txt title" "Bootload Uploader $version for Windows" "$(head -1 "$unpacked/README-Windows.txt" | tr -d '\r')"
check "LICENSE.txt is the project's" same \
    "$(tr -d '\r' <"$unpacked/LICENSE.txt" | cmp -s - "$here/../../LICENSE" && echo same)"

echo "--- a release packed by the unpacked exe, in an empty prefix"
[ -f "$unpacked/BootloadUploader.exe" ] || { echo "FAIL no exe unpacked"; exit 1; }
xvfb_start 800x600x24
wine_prefix_init "$work/prefix"
prefix_made=yes
mkdir -p "$artifacts" "$work/firmware"
printf ':00000001FF\r\n' >"$work/firmware/200822a_VEXO9_v80_1.hex"
wine_pack_release "$unpacked/BootloadUploader.exe" "$work/firmware/200822a_VEXO9_v80_1.hex" "$work/firmware"
check "packed" 0 $?
release=$work/firmware/$(wine_release_name 200822a_VEXO9_v80_1.hex)

( cd "$work/firmware" && WINEDEBUG=-all,+relay wine "$release" 2>"$work/relay.log"; echo $? >"$work/exit" ) &
if main=$(wait_for_window '^VEXO9_race_update 200822  \(1\)$' 30); then
    eval "$(settled_geometry "$main")"
    rm -f "$artifacts/zip-main-window.png"
    import -window root -crop "${WIDTH}x${HEIGHT}+$X+$Y" "$artifacts/zip-main-window.png"
    check "screenshot" yes "$([ -s "$artifacts/zip-main-window.png" ] && echo yes)"
    close_window "$main"
else
    echo "FAIL no main window appeared"
    import -window root "$artifacts/zip-main-window.png"
    failures=$((failures + 1))
fi
check "exit code after close" 0 "$(written_exit_code "$work/exit" 20)"
check "no message box" "" "$(message_boxes)"
check "settings in C:\\Windows\\VEXO9 update.ini (ComPort)" 1 \
    "$(value ComPort "$WINEPREFIX/drive_c/windows/VEXO9 update.ini" 2>/dev/null)"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "all checks passed"
