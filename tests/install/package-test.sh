#!/bin/sh
# The Debian packages as a user gets them: made by the build's package
# target, linted, installed with apt-get, used from /usr/bin (the version,
# the help, the man pages, bash completion, a whole upload into the installed
# bootsim), then purged, with none of their files left behind.
# Usage: package-test.sh BUILD_DIR VERSION WIN32_DIR FILL_CONTAINER WORK
set -eu
build=$1 version=$2 win32=$3 fill=$4 work=$5
here=$(cd "$(dirname "$0")" && pwd)
packages="bootload-uploader bootload-uploader-bootsim"
started=$(date +%s)

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }

[ -f "$win32/BootloadUploader.exe" ] || skip "no Windows build in $win32 to make a release from"
SUDO=
if [ "$(id -u)" -ne 0 ]; then
    { command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; } ||
        skip "installing a package needs root, or sudo without a password"
    SUDO="sudo -n"
fi
[ -f /usr/share/bash-completion/bash_completion ] ||
    fail "bash-completion is not installed (.ci/install-deps installs it)"
command -v man >/dev/null 2>&1 || fail "man-db is not installed (.ci/install-deps installs it)"

# apt-get waits for a lock another apt holds rather than failing at once.
apt_get() { $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 "$@"; }

# Those of our packages dpkg knows of in any state but "not installed".
present_packages() {
    # shellcheck disable=SC2086 # one word a package
    dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' $packages 2>/dev/null |
        awk '$2 != "un" { print $1 }' || true
}

purge() {
    present=$(present_packages)
    [ -z "$present" ] && return 0
    # shellcheck disable=SC2086 # one word a package
    apt_get remove --purge -y $present >>"$work/apt.log" 2>&1
}

rm -rf "$work"
mkdir -p "$work/home"
device=
cleanup() {
    code=$?
    [ -z "$device" ] || kill "$device" 2>/dev/null || true
    if ! purge; then
        tail -20 "$work/apt.log"
        echo "FAIL: the packages could not be removed"
        code=1
    fi
    exit "$code"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

leftover=$(present_packages)
if [ -n "$leftover" ]; then
    echo "removing what an earlier run left installed:" "$(echo "$leftover" | tr '\n' ' ')"
    purge || { tail -20 "$work/apt.log"; fail "the packages left installed could not be removed"; }
fi

echo "--- the package target"
arch=$(dpkg --print-architecture)
debs=
for package in $packages; do
    debs="$debs $build/${package}_${version}_$arch.deb"
done
# shellcheck disable=SC2086 # one word a file
rm -f $debs
cmake --build "$build" --target package >"$work/package.log" 2>&1 ||
    { tail -30 "$work/package.log"; fail "the package target failed"; }
for deb in $debs; do
    [ -f "$deb" ] || fail "the package target made no $deb"
    echo "$deb"
done

if command -v lintian >/dev/null 2>&1; then
    # shellcheck disable=SC2086 # one word a file
    lintian --fail-on error,warning $debs >"$work/lintian.txt" 2>&1 ||
        { cat "$work/lintian.txt"; fail "lintian finds errors or warnings"; }
    echo "lintian: no error, no warning"
else
    echo "note: lintian is not installed, the packages are not linted"
fi

echo "--- installed with apt-get"
# shellcheck disable=SC2086 # one word a file
apt_get install -y $debs >"$work/apt.log" 2>&1 || { tail -30 "$work/apt.log"; fail "apt-get install failed"; }
# shellcheck disable=SC2086 # one word a package
dpkg-query -L $packages | grep -v '^/\.$' | sort -u >"$work/files"
echo "$(wc -l <"$work/files") paths installed"

# Every path root's: programs 0755, directories 0755, the rest 0644.
for deb in $debs; do
    dpkg-deb -c "$deb" | while read -r mode owner _ _ _ path; do
        case $mode:$path in
            d*) want=drwxr-xr-x ;;
            *:./usr/bin/*) want=-rwxr-xr-x ;;
            *) want=-rw-r--r-- ;;
        esac
        [ "$mode $owner" = "$want root/root" ] || fail "$path is $mode $owner in $deb, not $want root/root"
    done || exit 1
done

for program in bootload-uploader bootsim; do
    [ "$(command -v $program)" = /usr/bin/$program ] || fail "$program is not found as /usr/bin/$program"
    [ "$(man -w $program)" = /usr/share/man/man1/$program.1.gz ] || fail "man -w $program: $(man -w $program 2>&1)"
    /usr/bin/$program --help >"$work/$program.help" || fail "$program --help: exit code $?"
done
[ "$(/usr/bin/bootload-uploader --version)" = "bootload-uploader $version" ] ||
    fail "bootload-uploader --version says $(/usr/bin/bootload-uploader --version)"
grep -q -- '--port' "$work/bootload-uploader.help" || fail "bootload-uploader --help names no --port"
grep -q -- '--flash-out' "$work/bootsim.help" || fail "bootsim --help names no --flash-out"
exchange=/usr/share/doc/bootload-uploader-bootsim/bootloader-exchange.md.gz
zcat "$exchange" | grep -q '^## The host.s model of the exchange' || fail "$exchange is not the exchange's description"
echo "both programs in /usr/bin, their --help, man -w, version $version"

# The completions of the last of the words given, one a line, as bash-completion
# gives them once it has loaded the command's completion from where it looks.
completions() {
    # shellcheck disable=SC2016 # the script's own bash expands them
    env -i HOME="$work/home" PATH=/usr/bin:/bin XDG_DATA_DIRS=/usr/share bash -c '
        . /usr/share/bash-completion/bash_completion
        __load_completion "$1" || { echo "bash-completion finds no completion for $1" >&2; exit 1; }
        function=$(complete -p "$1" | sed -n "s/.* -F \([^ ]*\) .*/\1/p")
        [ -n "$function" ] || { echo "no completion function for $1" >&2; exit 1; }
        COMP_WORDS=("$@")
        COMP_CWORD=$(($# - 1))
        COMP_LINE="$*"
        COMP_POINT=${#COMP_LINE}
        "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        printf "%s\n" "${COMPREPLY[@]}"' completions "$@"
}
completions bootload-uploader --po >"$work/options" || fail "the completion failed"
grep -qx -- '--port' "$work/options" || fail "--po does not complete to --port: $(cat "$work/options")"
port=COM1
for node in /dev/ttyS0 /dev/ttyUSB0 /dev/ttyACM0; do
    if [ -e "$node" ]; then port=$node; break; fi
done
completions bootload-uploader release.exe --port '' >"$work/ports" || fail "the completion failed"
grep -qx -- "$port" "$work/ports" || fail "--port does not complete $port: $(cat "$work/ports")"
completions bootsim --fla >"$work/bootsim-options" || fail "bootsim's completion failed"
grep -qx -- '--flash-out' "$work/bootsim-options" || fail "bootsim --fla does not complete to --flash-out"
echo "bash-completion completes --po to --port, a port to $port, and bootsim's --fla"

echo "--- an upload into the installed bootsim"
release=$work/VEXO9_race_update_200101a_v80_1.exe
"$fill" "$win32/BootloadUploader.exe" "$release" --version 200101 --variant 1 \
    --hex "$here/../../tools/demo/200101a_VEXO9_v80_1.hex" >/dev/null || fail "the release was not made"
/usr/bin/bootsim --link "$work/line" --pace --ready-file "$work/ready" --flash-out "$work/flash.bin" \
    --timeout-s 120 >"$work/bootsim.out" 2>&1 &
device=$!
tries=200
while [ ! -f "$work/ready" ] && [ "$tries" -gt 0 ]; do tries=$((tries - 1)); sleep 0.05; done
[ -f "$work/ready" ] || fail "bootsim did not get ready: $(cat "$work/bootsim.out")"
code=0
BOOTLOAD_PREFIX=$work/prefix timeout -k 2 120 /usr/bin/bootload-uploader "$release" --port "$work/line" \
    >"$work/upload.out" 2>&1 </dev/null || code=$?
[ "$code" = 0 ] || { cat "$work/upload.out"; fail "the upload ended with exit code $code"; }
code=0
wait "$device" || code=$?
device=
[ "$code" = 0 ] || fail "bootsim ended with exit code $code: $(cat "$work/bootsim.out")"
BOOTLOAD_PREFIX=$work/prefix /usr/bin/bootload-uploader "$release" --image-out "$work/image.bin" >/dev/null ||
    fail "no --image-out"
cmp -s -n "$(stat -c %s "$work/image.bin")" "$work/flash.bin" "$work/image.bin" ||
    fail "bootsim's flash is not the image bootload-uploader sends"
tail -1 "$work/upload.out"
echo "exit code 0; bootsim's flash holds the $(stat -c %s "$work/image.bin")-byte image"

echo "--- purged"
purge || { tail -20 "$work/apt.log"; fail "apt-get remove --purge failed"; }
[ -z "$(present_packages)" ] || fail "still known to dpkg after the purge:" "$(present_packages)"
# A directory may stay only while another package still owns it.
while read -r path; do
    if [ -d "$path" ] && [ ! -L "$path" ]; then
        dpkg-query -S "$path" >/dev/null 2>&1 || fail "$path is left, and no package owns it"
    elif [ -e "$path" ] || [ -L "$path" ]; then
        fail "$path is left after the purge"
    fi
done <"$work/files"
[ ! -e /usr/bin/bootload-uploader ] || fail "/usr/bin/bootload-uploader is left"
echo "none of the $(wc -l <"$work/files") paths is left but directories other packages own"
echo "$(($(date +%s) - started)) s"
