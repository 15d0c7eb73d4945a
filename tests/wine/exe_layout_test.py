#!/usr/bin/env python3
"""The built Windows executable as a file: the firmware container is a true
PE resource HEX/HEX_FILE (language neutral, 131104 bytes) that is empty, the
marker occurs only there and in the program's own marker text, the exe imports
nothing but Windows' own DLLs, is a GUI program, and its manifest asks for
common controls 6 and no execution level.

    exe_layout_test.py EXE OBJDUMP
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


def main():
    exe, objdump = sys.argv[1], sys.argv[2]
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
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
