#!/usr/bin/env python3
"""Writes the demonstration firmware the run script packs: an Intel HEX file of
12 KiB of made-up code from address 0 (768 blocks: a few seconds on
the line, long enough to watch), in 16-byte records, with a type 04
record first and the end record last. Deterministic, so the file never changes.

    make-demo-firmware.py OUTPUT.hex
"""
import sys


def record(address, rectype, data):
    body = bytes([len(data), address >> 8, address & 0xFF, rectype]) + bytes(data)
    checksum = (-sum(body)) & 0xFF
    return ":" + body.hex().upper() + "%02X" % checksum + "\r\n"


def main():
    out = [record(0, 0x04, [0x00, 0x00])]
    state = 0x1234
    for address in range(0, 12288, 16):
        data = []
        for _ in range(16):
            state = (state * 1103515245 + 12345) & 0x7FFFFFFF
            data.append((state >> 16) & 0xFF)
        out.append(record(address, 0x00, data))
    out.append(record(0, 0x01, []))
    with open(sys.argv[1], "w", newline="") as f:
        f.write("".join(out))


if __name__ == "__main__":
    main()
