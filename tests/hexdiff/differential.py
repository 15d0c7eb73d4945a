#!/usr/bin/env python3
"""Compares the uploader's HEX loader with python3-intelhex on random files.

Each file holds data records with even byte counts at even addresses inside
the 16128-byte image, some behind type 02 or 04 records, some written by
intelhex itself. The loader stores every pair of data bytes swapped, so its
image must equal intelhex's image with each aligned pair swapped, and its
used-block count must match the 16-byte blocks that hold a byte other than
0xFF.
"""

import argparse
import os
import random
import subprocess
import sys

try:
    from intelhex import IntelHex
except ImportError:
    print("python3-intelhex is not installed (module intelhex); skipping")
    sys.exit(77)

IMAGE_SIZE = 16128
BLOCK_SIZE = 16


def random_chunks(rng):
    """Non-overlapping (address, bytes) runs, even start and even length."""
    chunks = []
    wanted = rng.randint(1, 12)
    address = rng.randrange(0, 512, 2)
    while len(chunks) < wanted:
        length = rng.randrange(2, 642, 2)
        if address + length > IMAGE_SIZE:
            length = (IMAGE_SIZE - address) & ~1
            if length == 0:
                break
        data = bytes(rng.choice((0xFF, rng.randrange(256))) for _ in range(length))
        chunks.append((address, data))
        address += length + rng.randrange(0, 1200, 2)
        if address >= IMAGE_SIZE:
            break
    rng.shuffle(chunks)
    return chunks


def record(rtype, offset, data, lower):
    body = bytes((len(data), offset >> 8, offset & 0xFF, rtype)) + data
    line = ":" + (body + bytes(((-sum(body)) & 0xFF,))).hex().upper()
    return line.lower() if lower else line


class HandWriter:
    """Writes records by hand, choosing linear or segment addressing."""

    def __init__(self, rng):
        self.rng = rng
        self.segment = False
        self.base = 0
        self.lower = rng.random() < 0.3
        self.lines = []

    def address_record(self, address, length):
        if self.rng.random() < 0.5:
            self.segment, self.base = False, 0
            self.lines.append(record(0x04, 0, b"\x00\x00", self.lower))
        else:
            # A segment whose 64 KiB window holds the whole record without wrapping.
            value = self.rng.randint(0, address // 16)
            self.segment, self.base = True, value * 16
            self.lines.append(record(0x02, 0, bytes((value >> 8, value & 0xFF)), self.lower))

    def fits(self, address, length):
        offset = address - self.base
        return 0 <= offset and offset + length <= 0x10000

    def data(self, address, data):
        if self.rng.random() < 0.3 or not self.fits(address, len(data)):
            self.address_record(address, len(data))
        self.lines.append(record(0x00, address - self.base, data, self.lower))
        if self.rng.random() < 0.05:
            self.lines.append("")

    def text(self, chunks):
        for address, data in chunks:
            position = 0
            while position < len(data):
                length = min(self.rng.randrange(2, 66, 2), len(data) - position)
                self.data(address + position, data[position:position + length])
                position += length
        self.lines.append(record(0x01, 0, b"", self.lower))
        newline = "\r\n" if self.rng.random() < 0.3 else "\n"
        return newline.join(self.lines) + newline


def write_file(path, chunks, rng):
    if rng.random() < 0.25:
        ih = IntelHex()
        for address, data in chunks:
            ih.puts(address, data)
        with open(path, "w") as f:
            ih.write_hex_file(f, byte_count=rng.choice((2, 8, 16, 32)))
        return "intelhex"
    with open(path, "w", newline="") as f:
        f.write(HandWriter(rng).text(chunks))
    return "hand"


def expected_image(path):
    ih = IntelHex(path)  # an independent parse of the same text
    image = bytearray(b"\xff" * IMAGE_SIZE)
    for address in ih.addresses():
        image[address] = ih[address]
    for i in range(0, IMAGE_SIZE, 2):
        image[i], image[i + 1] = image[i + 1], image[i]
    return bytes(image)


def used_blocks(image):
    return sum(1 for b in range(0, IMAGE_SIZE, BLOCK_SIZE)
               if any(x != 0xFF for x in image[b:b + BLOCK_SIZE]))


def compare(tool, work, index, rng):
    hex_path = os.path.join(work, "case%04d.hex" % index)
    image_path = os.path.join(work, "case%04d.bin" % index)
    style = write_file(hex_path, random_chunks(rng), rng)
    expected = expected_image(hex_path)
    run = subprocess.run([tool, hex_path, image_path], capture_output=True, text=True)
    want = "result 0 blocks %d" % used_blocks(expected)
    if run.returncode != 0 or run.stdout.strip() != want:
        return "%s (%s): tool said %r, exit %d; expected %r" % (
            hex_path, style, run.stdout.strip(), run.returncode, want)
    with open(image_path, "rb") as f:
        image = f.read()
    if image != expected:
        first = next(i for i in range(IMAGE_SIZE) if image[i] != expected[i])
        return "%s (%s): image differs first at 0x%04X: %02X, expected %02X" % (
            hex_path, style, first, image[first], expected[first])
    os.remove(hex_path)
    os.remove(image_path)
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--tool", required=True, help="path of hex_image_dump")
    parser.add_argument("--work", required=True, help="directory for the generated files")
    parser.add_argument("--count", type=int, default=500)
    parser.add_argument("--seed", type=int, default=22082020)
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    rng = random.Random(args.seed)
    failures = [f for f in (compare(args.tool, args.work, i, rng) for i in range(args.count)) if f]
    for failure in failures[:10]:
        print("MISMATCH", failure)
    print("compared %d files with intelhex (seed %d): %d mismatches"
          % (args.count, args.seed, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
