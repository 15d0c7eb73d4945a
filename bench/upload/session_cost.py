#!/usr/bin/env python3
"""What a bootload-uploader session costs the machine, and what bootsim --pace
costs serving it.

  session_cost.py programming BOOTSIM FRONT RELEASE IMAGE DIR
      flashes RELEASE into a paced bootsim that announces every 10 ms and
      prints "SESSION_CPU BOOTSIM_CPU SECONDS": the percent of a core each
      took from the device's first frame to the session's end, over those
      SECONDS. Fails unless every block arrived and the flash is the image.
  session_cost.py waiting FRONT RELEASE DIR SECONDS
      lets the session wait SECONDS on a pty where no unit ever announces and
      prints "CPU WAKEUPS": its percent of a core, and its voluntary context
      switches a second (one each time it sleeps and is woken again).
  session_cost.py station BOOTSIM FRONT RELEASE DIR SECONDS
      runs bootload-uploader --station on one end of a socat pair, flashes
      one unit (bootsim --tty on the other end), and once that unit is done
      and off the line counts, over SECONDS, the station waiting for the
      next unit: "CPU WAKEUPS" of the parent and its session together.

CPU time is the scheduler's own count (se.sum_exec_runtime in
/proc/PID/sched, to the microsecond), or utime + stime from /proc/PID/stat
where the kernel has no such file.
"""

import os
import signal
import subprocess
import sys
import time

BLOCKS = 1008
APP_BYTES = 16128


def fail(text):
    sys.stderr.write("FAIL session_cost: %s\n" % text)
    sys.exit(1)


def cpu_seconds(pid):
    try:
        with open("/proc/%d/sched" % pid) as sched:
            for line in sched:
                if line.startswith("se.sum_exec_runtime"):
                    return float(line.split(":")[1]) / 1000
    except OSError:
        pass
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def voluntary_switches(pid):
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/status" % (pid, task)) as status:
            for line in status:
                if line.startswith("voluntary_ctxt_switches"):
                    total += int(line.split()[1])
    return total


def wait_for(condition, seconds, what):
    end = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > end:
            fail(what)
        time.sleep(0.002)


def trace_shows(path, text):
    try:
        with open(path) as trace:
            return text in trace.read()
    except OSError:
        return False


def programming(bootsim, front, release, image, work):
    work = os.path.abspath(work)
    os.makedirs(work, exist_ok=True)
    tty, trace, flash = work + "/tty", work + "/trace.txt", work + "/flash.bin"
    with open(work + "/device.out", "w") as device_out, open(work + "/front.out", "w") as front_out:
        device = subprocess.Popen([bootsim, "--pace", "--announce-ms", "10", "--link", tty, "--ready-file",
                                   work + "/ready", "--trace", trace, "--flash-out", flash, "--timeout-s", "60"],
                                  stdout=device_out, stderr=subprocess.STDOUT)
        wait_for(lambda: os.path.exists(work + "/ready"), 10, "the device did not start")
        session = subprocess.Popen([front, release, "--port", tty], stdin=subprocess.DEVNULL, stdout=front_out,
                                   stderr=subprocess.STDOUT)
        wait_for(lambda: trace_shows(trace, "host> frame") or session.poll() is not None, 30, "no frame came")
        if session.poll() is not None:
            device.kill()
            fail("the session ended before its first frame (%s)" % (work + "/front.out"))
        start = time.monotonic()
        session_start, device_start = cpu_seconds(session.pid), cpu_seconds(device.pid)
        _, status, usage = os.wait4(session.pid, 0)
        seconds = time.monotonic() - start
        device_spent = cpu_seconds(device.pid) - device_start
        session.returncode = os.waitstatus_to_exitcode(status)
        if session.returncode != 0:
            device.kill()
            fail("the session exited with %d (%s)" % (session.returncode, work + "/front.out"))
        if device.wait(60) != 0:
            fail("the device exited with %d (%s)" % (device.returncode, trace))
    with open(trace) as lines:
        frames = sum(1 for line in lines if "host> frame " in line and line.split("host> frame ")[1][:1].isdigit())
    if frames != BLOCKS:
        fail("%d frames, not %d" % (frames, BLOCKS))
    with open(flash, "rb") as got, open(image, "rb") as wanted:
        if got.read(APP_BYTES) != wanted.read(APP_BYTES):
            fail("the flash differs from the image")
    session_spent = usage.ru_utime + usage.ru_stime - session_start
    print("%.2f %.2f %.3f" % (session_spent / seconds * 100, device_spent / seconds * 100, seconds))


def holds(pid, path):
    try:
        return any(os.readlink("/proc/%d/fd/%s" % (pid, fd)) == path for fd in os.listdir("/proc/%d/fd" % pid))
    except OSError:
        return False


def waiting(front, release, work, seconds):
    work = os.path.abspath(work)
    os.makedirs(work, exist_ok=True)
    master, slave = os.openpty()
    tty = work + "/tty"
    os.symlink(os.ttyname(slave), tty)
    with open(work + "/front.out", "w") as front_out:
        session = subprocess.Popen([front, release, "--port", tty], stdin=subprocess.DEVNULL, stdout=front_out,
                                   stderr=subprocess.STDOUT)
        # Counted once it holds the port open, so the start-up is not in the figure.
        wait_for(lambda: holds(session.pid, os.ttyname(slave)) or session.poll() is not None, 10,
                 "the port was not opened")
        if session.poll() is not None:
            fail("the session ended (%s)" % (work + "/front.out"))
        cpu, switches = cpu_seconds(session.pid), voluntary_switches(session.pid)
        time.sleep(seconds)
        cpu, switches = cpu_seconds(session.pid) - cpu, voluntary_switches(session.pid) - switches
        if session.poll() is not None:
            fail("the session ended (%s)" % (work + "/front.out"))
        session.send_signal(signal.SIGTERM)
        session.wait(10)
    os.close(master)
    os.close(slave)
    print("%.2f %.0f" % (cpu / seconds * 100, switches / seconds))


def children(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as listed:
            return [int(child) for child in listed.read().split()]
    except OSError:
        return []


def station(bootsim, front, release, work, seconds):
    work = os.path.abspath(work)
    os.makedirs(work, exist_ok=True)
    port, unit, report = work + "/port", work + "/unit", work + "/report.jsonl"
    line = subprocess.Popen(["socat", "pty,raw,echo=0,link=" + port, "pty,raw,echo=0,link=" + unit],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for(lambda: os.path.exists(port) and os.path.exists(unit), 10, "socat made no line")
        with open(work + "/station.out", "w") as out:
            front_process = subprocess.Popen([front, release, "--station", "--port", port, "--report", report],
                                             stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        device = subprocess.run([bootsim, "--tty", unit, "--pace", "--timeout-s", "60"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if device.returncode != 0:
            fail("the unit was not flashed (%s)" % (work + "/station.out"))
        wait_for(lambda: os.path.exists(report) and os.path.getsize(report) > 0, 10, "no record of the unit")
        # The next unit's session, at the gate, holds the port.
        wait_for(lambda: any(holds(child, os.path.realpath(port)) for child in children(front_process.pid)), 10,
                 "no session waits for the next unit")
        pids = [front_process.pid] + children(front_process.pid)
        cpu = sum(cpu_seconds(pid) for pid in pids)
        switches = sum(voluntary_switches(pid) for pid in pids)
        time.sleep(seconds)
        cpu = sum(cpu_seconds(pid) for pid in pids) - cpu
        switches = sum(voluntary_switches(pid) for pid in pids) - switches
        front_process.send_signal(signal.SIGTERM)
        front_process.wait(10)
    finally:
        line.terminate()
        line.wait(10)
    print("%.2f %.0f" % (cpu / seconds * 100, switches / seconds))


if __name__ == "__main__":
    if len(sys.argv) == 7 and sys.argv[1] == "programming":
        programming(*sys.argv[2:])
    elif len(sys.argv) == 6 and sys.argv[1] == "waiting":
        waiting(sys.argv[2], sys.argv[3], sys.argv[4], float(sys.argv[5]))
    elif len(sys.argv) == 7 and sys.argv[1] == "station":
        station(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5], float(sys.argv[6]))
    else:
        sys.exit(__doc__)
