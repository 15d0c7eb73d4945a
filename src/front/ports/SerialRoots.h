#pragma once

// Where the system shows its serial ports: the real places by default, a
// tree in a temporary folder for tests.

#include <string>
#include <vector>

struct TSerialRoots {
    std::string Sys = "/sys";    // sysfs: class/tty, devices, bus
    std::string Dev = "/dev";    // the device nodes and serial/by-id, serial/by-path
    std::string Proc = "/proc";  // processes and their open descriptors
    std::vector<std::string> LockDirs = {"/run/lock", "/var/lock"};  // UUCP lock files LCK..NAME
};

// The places bootload-uploader looks in: the real ones, or all of them
// below the folder $BOOTLOAD_SYSTEM_ROOT names (sys/, dev/, proc/,
// run/lock/, var/lock/), which lets the program's tests lay out adapters
// that are not there.
TSerialRoots SystemSerialRoots();
