#!/usr/bin/env python3
"""A unit whose erase does not end: it announces every 250 ms until the host
answers 'Y', reports ready ('O'), and once told to erase ('D') says nothing
more, as a unit busy erasing. Every byte the host sends is logged (hex, one
a line, flushed), so a test can wait for the 'D' itself. It ends when the
line hangs up.

    slow_erase_device.py TTY LOG
"""
import os
import select
import sys
import termios
import time
import tty

ANNOUNCE_SECONDS = 0.25
# No answer comes sooner than a 38400 line carries the command and the answer.
LINE_SECONDS = 2 * 10 / 38400


def main():
    path, log_path = sys.argv[1], sys.argv[2]
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd, termios.TCSANOW)
    log = open(log_path, "w")

    def receive():
        try:
            data = os.read(fd, 1)
        except OSError:
            data = b""
        if not data:
            sys.exit(0)
        log.write("%02X\n" % data[0])
        log.flush()
        return data[0]

    def answer(data):
        time.sleep(LINE_SECONDS)
        os.write(fd, data)

    answered = False
    while not answered:
        os.write(fd, b"1")
        deadline = time.monotonic() + ANNOUNCE_SECONDS
        while not answered:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                break
            answered = receive() == ord("Y")
    answer(b"O")
    while receive() != ord("D"):
        pass
    while True:
        receive()


if __name__ == "__main__":
    main()
