#pragma once

// Who holds a serial port open, for the message of an open that found it
// in use: the process a UUCP lock file names (LCK..ttyUSB0 in the lock
// folders, the convention of minicom and its kind), and every process with
// a descriptor open on the port in /proc. Other users' descriptors are
// hidden from all but root, so the list may be short of the truth.

#include "SerialRoots.h"

#include <string>
#include <vector>

struct TPortHolder {
    int Pid = 0;
    std::string Name;  // its command name; empty where it cannot be read
};

// The holders ordered by pid, each once; a lock left by a process that has
// ended names nobody.
std::vector<TPortHolder> FindPortHolders(const std::string& devicePath, const TSerialRoots& roots);
