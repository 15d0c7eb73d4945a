#!/usr/bin/env python3
"""Writes Intel HEX firmware for the upload tests and benchmarks, in 16-byte
records of pseudo-random bytes, deterministic for a given layout.

    make_test_firmware.py gapped OUT.hex   blocks 0-899 with a gap at 300-349
                                           and block 100 all 0xFF, so the last
                                           programmed block lies far past the
                                           count of used blocks
    make_test_firmware.py full OUT.hex     all 1008 blocks of the image
    make_test_firmware.py bad OUT.hex      a record with a wrong checksum on line 3
"""
import sys


def record(address, rectype, data):
    body = bytes([len(data), address >> 8, address & 0xFF, rectype]) + bytes(data)
    return ":" + body.hex().upper() + "%02X" % ((-sum(body)) & 0xFF) + "\r\n"


def block_bytes(block, state):
    data = []
    for _ in range(16):
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        data.append((state >> 16) & 0xFF)
    return data, state


def blocks_of(layout):
    if layout == "gapped":
        return [b for b in range(900) if not 300 <= b < 350]
    if layout == "full":
        return list(range(1008))
    return list(range(8))


def main():
    layout, path = sys.argv[1], sys.argv[2]
    out = [record(0, 0x04, [0x00, 0x00])]
    state = 0x2468
    for block in blocks_of(layout):
        data, state = block_bytes(block, state)
        if layout == "gapped" and block == 100:
            data = [0xFF] * 16
        out.append(record(block * 16, 0x00, data))
    out.append(record(0, 0x01, []))
    if layout == "bad":
        line = out[3]
        out[3] = line[:-4] + ("00" if line[-4:-2] != "00" else "01") + "\r\n"
    with open(path, "w", newline="") as f:
        f.write("".join(out))


if __name__ == "__main__":
    main()
