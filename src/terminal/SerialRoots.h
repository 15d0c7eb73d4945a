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
