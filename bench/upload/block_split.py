#!/usr/bin/env python3
"""Where a block's time goes: a host's timing record (BOOTLOAD_TIMING) joined
with the unit's (bootsim --timing), both on the machine's raw monotonic
clock, block by block from one frame's write to the next.

  block_split.py NAME HOST_RECORD UNIT_RECORD [NAME HOST_RECORD UNIT_RECORD ...]

prints one column a host: the mean and the median of each step over the
blocks answered 'N' at once (a block sent again, or one whose answer or read
is missing, is left out and counted).

The host's record: "KIND MICROS VALUE" lines: F the timer fired (the exe's
multimedia timer), T a tick begins, C bytes wait, r a byte was read, w a
write begins (VALUE bytes), e the write returned. The unit's: "R MICROS N"
a read of N host bytes returned, "W MICROS HH" the unit writes byte HH.
"""

import bisect
import statistics
import sys

FRAME = 18
ACK = 0x4E
# A frame and its one-byte answer at 38400 baud, 10 bits a byte.
LINE_MS = (FRAME + 1) * 10 / 38400 * 1000

STEPS = [
    ("host: the frame's write call", "write"),
    ("the pty, to the unit's read of the frame", "to_unit"),
    ("the line: 19 bytes at 38400 baud (the unit's pacing)", "line"),
    ("unit: its answer written past that line time", "unit_late"),
    ("host: answer written, to the tick that takes it", "to_tick"),
    ("host: the timer fired, to its tick running", "delivery"),
    ("host: tick running, to the byte counted", "to_count"),
    ("host: counted, to the byte read", "to_read"),
    ("host: the byte read, to the next frame's write", "to_next"),
    ("the whole block", "block"),
]


def fail(text):
    sys.stderr.write("block_split: %s\n" % text)
    sys.exit(1)


def host_notes(path):
    notes = {}
    with open(path) as lines:
        for line in lines:
            parts = line.split()
            if len(parts) == 3:
                notes.setdefault(parts[0], []).append((int(parts[1]), int(parts[2])))
    for kind in notes:
        notes[kind].sort()
    return notes


def unit_notes(path):
    reads, writes = [], []
    with open(path) as lines:
        for line in lines:
            parts = line.split()
            if len(parts) != 3:
                continue
            if parts[0] == "R":
                reads.append((float(parts[1]), int(parts[2])))
            elif parts[0] == "W":
                writes.append((float(parts[1]), int(parts[2], 16)))
    return reads, writes


def first_at_or_after(times, t):
    i = bisect.bisect_left(times, t)
    return i if i < len(times) else None


def last_at_or_before(times, t):
    i = bisect.bisect_right(times, t) - 1
    return i if i >= 0 else None


class Record:
    def __init__(self, host_path, unit_path):
        notes = host_notes(host_path)
        starts = notes.get("w", [])
        ends = [t for t, _ in notes.get("e", [])]
        self.frames = []
        for t, length in starts:
            if length == FRAME:
                i = first_at_or_after(ends, t)
                self.frames.append((t, ends[i] if i is not None else None))
        self.fired = [t for t, _ in notes.get("F", [])]
        self.ticks = [t for t, _ in notes.get("T", [])]
        self.counts = [t for t, _ in notes.get("C", [])]
        self.acks = [t for t, byte in notes.get("r", []) if byte == ACK]
        reads, writes = unit_notes(unit_path)
        self.unit_reads = reads
        self.unit_read_times = [t for t, _ in reads]
        self.answers = [t for t, byte in writes if byte == ACK]

    def frame_read(self, written):
        """When the unit had read all of a frame written at `written`."""
        i = first_at_or_after(self.unit_read_times, written)
        got = 0
        while i is not None and i < len(self.unit_reads):
            got += self.unit_reads[i][1]
            if got >= FRAME:
                return self.unit_reads[i][0]
            i += 1
        return None

    def block(self, k):
        """The steps of block k in ms, or None when it was not answered at once."""
        written, returned = self.frames[k]
        next_written = self.frames[k + 1][0]
        unit_read = self.frame_read(written)
        if returned is None or unit_read is None:
            return None
        # The unit may read the frame before the write call has returned.
        written_out = min(returned, unit_read)
        a = first_at_or_after(self.answers, unit_read)
        if a is None:
            return None
        answered = self.answers[a]
        r = first_at_or_after(self.acks, answered)
        if r is None:
            return None
        read = self.acks[r]
        # A host that blocks in its read counts nothing and has no ticks.
        c = first_at_or_after(self.counts, answered) if self.counts else None
        counted = self.counts[c] if c is not None else read
        t = last_at_or_before(self.ticks, counted) if self.ticks else None
        tick = self.ticks[t] if t is not None else counted
        if not answered <= counted <= read <= next_written or tick > counted:
            return None
        f = last_at_or_before(self.fired, tick)
        fired = self.fired[f] if f is not None and self.fired[f] >= answered else tick
        us = {
            "write": written_out - written,
            "to_unit": unit_read - written_out,
            "line": LINE_MS * 1000,
            "unit_late": answered - unit_read - LINE_MS * 1000,
            "to_tick": max(fired, answered) - answered,
            "delivery": tick - max(fired, answered),
            "to_count": counted - tick,
            "to_read": read - counted,
            "to_next": next_written - read,
            "block": next_written - written,
        }
        return {key: value / 1000 for key, value in us.items()}

    def steps(self):
        blocks = [self.block(k) for k in range(len(self.frames) - 1)]
        kept = [b for b in blocks if b is not None]
        return kept, len(blocks) - len(kept)


def main(args):
    if len(args) < 3 or len(args) % 3 != 0:
        sys.exit(__doc__)
    columns = []
    for i in range(0, len(args), 3):
        try:
            kept, left_out = Record(args[i + 1], args[i + 2]).steps()
        except (OSError, ValueError) as error:
            fail("%s: %s" % (args[i], error))
        if not kept:
            fail("%s: no block could be followed from the host's write to the next" % args[i])
        columns.append((args[i], kept, left_out))
    width = 52
    print("where a block's time goes, ms: mean / median over the blocks answered at once")
    print("  %-*s" % (width, "") + "".join("  %20s" % name[:20] for name, _, _ in columns))
    for label, key in STEPS:
        cells = ""
        for _, kept, _ in columns:
            values = [b[key] for b in kept]
            cells += "  %9.3f / %8.3f" % (statistics.mean(values), statistics.median(values))
        print("  %-*s%s" % (width, label, cells))
    print("  %-*s" % (width, "blocks followed (left out)") +
          "".join("  %20s" % ("%d (%d)" % (len(kept), left)) for _, kept, left in columns))


if __name__ == "__main__":
    main(sys.argv[1:])
