# The guest's kernel and initramfs, built from Debian's packages and kept in
# a cache folder, so only the first run downloads and unpacks. Source it;
# the caller defines fail MESSAGE and skip MESSAGE.
#
#   CACHE/debs/         the downloaded linux-image packages
#   CACHE/kernel/       vmlinux (or vmlinuz), version, modules/NAME.ko, modules/order
#   CACHE/root/         what the initramfs holds
#   CACHE/initramfs.cpio

# The USB serial path of QEMU's FTDI adapter; modprobe adds what they need.
GUEST_MODULES="xhci-pci ftdi_sio"

# Sets kernel_dir to CACHE/kernel, built first if it is not complete.
guest_kernel() {
    kernel_dir=$1/kernel
    [ -f "$kernel_dir/complete" ] && return 0
    for tool in apt-get dpkg-deb depmod modprobe xz; do
        command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing (.ci/install-deps installs it)"
    done
    kernel_debs "$1/debs"
    rm -rf "$kernel_dir.part" "$1/unpacked"
    mkdir -p "$kernel_dir.part/modules"
    dpkg-deb -x "$image_deb" "$1/unpacked" || fail "$image_deb does not unpack"
    version=$(ls "$1/unpacked/lib/modules")
    [ -n "$version" ] && [ -d "$1/unpacked/lib/modules/$version" ] ||
        fail "$image_deb holds no single module tree (found: $version)"
    depmod -b "$1/unpacked" "$version" || fail "depmod failed on $image_deb"
    kernel_modules "$1/unpacked" "$version" "$kernel_dir.part/modules"
    kernel_image "$1/unpacked/boot/vmlinuz-$version" "$kernel_dir.part"
    echo "$version" >"$kernel_dir.part/version"
    rm -rf "$1/unpacked"
    : >"$kernel_dir.part/complete"
    rm -rf "$kernel_dir"
    mv "$kernel_dir.part" "$kernel_dir"
}

# Downloads linux-image-amd64 and the versioned image it depends on into
# DIR, unless an earlier run left both; sets image_deb.
kernel_debs() {
    if [ ! -f "$1/image" ]; then
        # apt knows no such package: nothing here could fetch it.
        apt-cache show --no-all-versions linux-image-amd64 >/dev/null 2>&1 ||
            skip "apt knows no linux-image-amd64 here (no Debian amd64 archive in its sources, or no apt-get update yet), so no guest kernel can be fetched"
        rm -rf "$1.part"
        mkdir -p "$1.part"
        fetch_deb "$1.part" linux-image-amd64
        depends=$(dpkg-deb -f "$1.part"/linux-image-amd64_*.deb Depends)
        image=$(echo "$depends" | tr ',' '\n' | sed -n 's/^ *\(linux-image-[^ ]*\).*/\1/p' | head -1)
        [ -n "$image" ] || fail "linux-image-amd64 depends on no linux-image package: $depends"
        fetch_deb "$1.part" "$image"
        echo "$image" >"$1.part/image"
        rm -rf "$1"
        mv "$1.part" "$1"
    fi
    image_deb=$(ls "$1/$(cat "$1/image")"_*.deb)
}

# apt-get download DIR PACKAGE, failing with apt's own words.
fetch_deb() {
    if ! (cd "$1" && apt-get -o APT::Sandbox::User=root download "$2") >"$1/apt.log" 2>&1; then
        fail "cannot download $2 for the guest's kernel (network down? apt-get update?): $(grep -E '^(E|W|Err):' "$1/apt.log" | tail -2 | tr '\n' ' ')"
    fi
}

# Copies the modules of GUEST_MODULES and their dependencies, in load
# order, from ROOT's tree for VERSION into DIR, with DIR/order naming them.
kernel_modules() {
    : >"$3/order"
    for wanted in $GUEST_MODULES; do
        modprobe -S "$2" -d "$1" --show-depends "$wanted" >"$3/depends" 2>&1 ||
            fail "modprobe finds no $wanted in the kernel $2: $(cat "$3/depends")"
        # "insmod PATH [options]" a module, "builtin NAME" for one built in.
        for path in $(awk '$1 == "insmod" { print $2 }' "$3/depends"); do
            name=$(basename "$path")
            name=${name%.xz}
            name=${name%.ko}
            grep -qx "$name" "$3/order" && continue
            case $path in
                *.xz) xz -dc "$path" >"$3/$name.ko" ;;
                *) cp "$path" "$3/$name.ko" ;;
            esac || fail "cannot copy the module $path"
            echo "$name" >>"$3/order"
        done
    done
    rm -f "$3/depends"
}

# The kernel to boot into DIR: the uncompressed vmlinux from VMLINUZ's xz
# stream, which boots at its PVH entry in half the time; else the vmlinuz.
kernel_image() {
    for offset in $(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "$1" | cut -d: -f1); do
        tail -c +$((offset + 1)) "$1" | xz -dc --single-stream >"$2/vmlinux" 2>/dev/null || continue
        [ "$(od -An -tx1 -N4 "$2/vmlinux" | tr -d ' ')" = 7f454c46 ] && return 0
    done
    rm -f "$2/vmlinux"
    cp "$1" "$2/vmlinuz" || fail "cannot copy $1"
}

# The kernel file to boot from a complete CACHE/kernel.
kernel_file() {
    if [ -f "$1/vmlinux" ]; then echo "$1/vmlinux"; else echo "$1/vmlinuz"; fi
}

# Puts SOURCE at TARGET unless TARGET already holds the same bytes, so that
# an unchanged input keeps its time and the initramfs is not made again.
stage_file() {
    cmp -s "$1" "$2" && return 0
    mkdir -p "$(dirname "$2")"
    cp "$1" "$2.part" && mv "$2.part" "$2" || fail "cannot stage $1"
}

# Sets initramfs to CACHE/initramfs.cpio, made again when any of its inputs
# changed: guest_initramfs CACHE INIT UPLOADER RELEASE (a complete kernel in
# CACHE/kernel). Busybox gives the shell and the tools, /bin/sh included.
guest_initramfs() {
    root=$1/root
    initramfs=$1/initramfs.cpio
    busybox=$(command -v busybox) || fail "busybox is missing (.ci/install-deps installs busybox-static)"
    readelf -l "$busybox" | grep -q 'program interpreter' &&
        fail "$busybox is linked dynamically; the guest needs busybox-static"
    readelf -l "$3" | grep -q 'program interpreter' && fail "$3 is not linked statically"
    mkdir -p "$root/bin" "$root/proc" "$root/sys" "$root/dev" "$root/tmp"
    stage_file "$busybox" "$root/bin/busybox"
    for applet in $("$busybox" --list); do
        [ -e "$root/bin/$applet" ] || ln -s busybox "$root/bin/$applet"
    done
    stage_file "$2" "$root/init"
    chmod 755 "$root/init"
    strip -o "$1/bootload-uploader.stripped" "$3" || fail "cannot strip $3"
    stage_file "$1/bootload-uploader.stripped" "$root/bin/bootload-uploader"
    chmod 755 "$root/bin/bootload-uploader"
    stage_file "$4" "$root/release.exe"
    for file in "$kernel_dir"/modules/*; do
        stage_file "$file" "$root/modules/$(basename "$file")"
    done
    if [ -f "$initramfs" ] && [ -z "$(find "$root" -newer "$initramfs" | head -1)" ]; then
        return 0
    fi
    (cd "$root" && find . | LC_ALL=C sort | "$busybox" cpio -o -H newc 2>/dev/null) >"$initramfs.part" ||
        fail "cannot write $initramfs"
    mv "$initramfs.part" "$initramfs"
}
