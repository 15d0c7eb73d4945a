#!/usr/bin/env python3
"""The built Windows executable as a file: the firmware container is a true
PE resource HEX/HEX_FILE (language neutral, 131104 bytes) that is empty, the
marker occurs only there and in the program's own marker text, the exe imports
nothing but Windows' own DLLs, is a GUI program, and its manifest asks for
common controls 6 and no execution level. Its version resource carries the
version that bootload-uploader --version prints (both come from the build's
project version), as numbers and as texts.

    exe_layout_test.py EXE OBJDUMP WINDRES FRONT
Exits 77 (skipped) when the executable has not been built.
"""
import os
import re
import subprocess
import sys

MARKER = b"ultimate value error ???\n"
CONTAINER_SIZE = 131104
WINDOWS_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "comctl32.dll", "msvcrt.dll", "winmm.dll",
                "advapi32.dll", "shell32.dll", "ole32.dll"}
COPYRIGHT = "Copyright (c) 2026 the Bootload Uploader developers"


def version_resource(windres, exe):
    """The exe's VERSIONINFO as windres decompiles it: its FILEVERSION and
    PRODUCTVERSION numbers, and the texts of its StringFileInfo."""
    rc = subprocess.run([windres, "-i", exe, "-O", "rc"], capture_output=True, text=True, check=True).stdout
    block = rc[rc.find(" VERSIONINFO"):]
    numbers = dict(re.findall(r"^ *(FILEVERSION|PRODUCTVERSION) +([\d, ]+)$", block, re.M))
    numbers = {key: tuple(int(n) for n in value.split(",")) for key, value in numbers.items()}
    texts = dict(re.findall(r'^ *VALUE "(\w+)", "([^"]*)"$', block, re.M))
    return numbers, texts


def main():
    exe, objdump, windres, front = sys.argv[1:5]
    if not os.path.exists(exe):
        print("skipped: %s not built" % exe)
        return 77
    data = open(exe, "rb").read()
    dump = subprocess.run([objdump, "-p", exe], capture_output=True, text=True, check=True).stdout
    failures = []

    def check(name, ok, detail=""):
        print(("ok   " if ok else "FAIL ") + name + (": " + detail if detail else ""))
        if not ok:
            failures.append(name)

    resources = dump[dump.find("The .rsrc Resource Directory section"):]
    hex_entry = re.search(r"name: \[[^\]]*\]: HEX,.*?name: \[[^\]]*\]: HEX_FILE,.*?Entry: ID: (\w+).*?Leaf: Addr: \w+, Size: (0x\w+)",
                          resources, re.S)
    check("resource HEX/HEX_FILE present", hex_entry is not None)
    if hex_entry:
        check("language neutral", int(hex_entry.group(1), 16) == 0, hex_entry.group(1))
        check("container size", int(hex_entry.group(2), 16) == CONTAINER_SIZE, hex_entry.group(2))

    positions = [m.start() for m in re.finditer(re.escape(MARKER), data)]
    own = [p for p in positions if data[p + 31:p + 33] == b"xx"]
    containers = [p for p in positions if p not in own]
    check("marker text stored once", len(own) == 1, str(own))
    check("one container", len(containers) == 1, str(containers))
    if containers:
        c = data[containers[0]:containers[0] + CONTAINER_SIZE]
        check("fresh container is empty", c[25:] == bytes(CONTAINER_SIZE - 25))

    dlls = {d.lower() for d in re.findall(r"DLL Name: (\S+)", dump)}
    check("imports only Windows DLLs", dlls <= WINDOWS_DLLS, ", ".join(sorted(dlls)))
    subsystem = re.search(r"Subsystem\s+(\w+)", dump)
    check("GUI subsystem", subsystem is not None and int(subsystem.group(1), 16) == 2,
          subsystem.group(1) if subsystem else "")

    manifest = data[data.find(b"<assembly"):data.find(b"</assembly>")]
    check("manifest asks for common controls 6",
          b"Microsoft.Windows.Common-Controls" in manifest and b'version="6.0.0.0"' in manifest)
    check("manifest declares no execution level", b"requestedExecutionLevel" not in manifest)

    version = subprocess.run([front, "--version"], capture_output=True, text=True, check=True).stdout.split()[-1]
    numbers, texts = version_resource(windres, exe)
    version_numbers = tuple(int(n) for n in version.split(".")) + (0,)
    for key in ("FILEVERSION", "PRODUCTVERSION"):
        check(key + " is " + version, numbers.get(key) == version_numbers, str(numbers.get(key)))
    for key, expected in (("FileVersion", version), ("ProductVersion", version),
                          ("ProductName", "Bootload Uploader"), ("FileDescription", "Bootload Uploader"),
                          ("LegalCopyright", COPYRIGHT), ("OriginalFilename", "BootloadUploader.exe")):
        check(key, texts.get(key) == expected, repr(texts.get(key)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
