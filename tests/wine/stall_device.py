#!/usr/bin/env python3
"""A device that goes as far as one stage of the exchange and then stays
silent, logging every byte the host sends (hex, one per line, flushed), so a
test can tell that nothing more came after the user cancelled.

    stall_device.py TTY LOG STAGE
      waiting      never announces
      erasing      announces, reports ready ('O'), never reports erased
      programming  goes on to programming, page size 128, accepts 3 frames,
                   then answers nothing; a frame is logged as one line "F"
"""
import os
import sys
import termios
import time
import tty


def main():
    path, log_path, stage = sys.argv[1], sys.argv[2], sys.argv[3]
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd, termios.TCSANOW)
    log = open(log_path, "w")

    def read_byte():
        byte = os.read(fd, 1)
        if not byte:
            sys.exit(0)
        return byte[0]

    def note(text):
        log.write(text + "\n")
        log.flush()

    def receive():
        value = read_byte()
        note("%02X" % value)
        return value

    def receive_frame():
        for _ in range(18):
            read_byte()
        note("F")

    def expect(value):
        while receive() != value:
            pass

    # A pty carries bytes at once; a unit on a 38400 line answers no sooner
    # than the command (up to a frame, 4.7 ms) and the answer cross it.
    def answer(data):
        time.sleep(0.006)
        os.write(fd, data)

    if stage != "waiting":
        os.write(fd, b"1")
        expect(ord("Y"))
        answer(b"O")
    if stage == "programming":
        expect(ord("D"))
        answer(b"D")
        expect(ord("P"))
        answer(b"P\x00\x80")
        for frame in range(4):
            receive_frame()
            if frame < 3:
                answer(b"N")
    while True:
        receive()


if __name__ == "__main__":
    main()
