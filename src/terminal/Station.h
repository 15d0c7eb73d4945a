#pragma once

// Station mode: on each port, every unit switched on there is flashed, one
// after another, until the user cancels (Esc, Ctrl-C), a signal comes or
// the count is reached. A session a unit, each in a child process; a
// failed unit does not stop the station. Between two units on a port the
// next session opens only for a bootloader's announce (AnnounceGate.h), or
// at once when the user presses Enter: every port waiting then starts its
// session (a unit that announces once is switched on after Enter).

#include "PortToOpen.h"
#include "Release.h"

#include <cstdio>
#include <string>
#include <vector>

struct TStationOptions {
    long Count = 0;          // units to finish, then stop; 0: until cancelled
    std::string ReportPath;  // JSON Lines appended, a record a unit; empty: none
    long TimeoutS = 0;       // a port where no unit announces this long is done; 0: never
};

// 0 only when every unit finished was flashed; else the worst failed
// unit's code, or what stopped the station (a release that cannot be
// prepared, a report that cannot be written).
int RunStation(const std::string& releasePath, const TRelease& release, const std::vector<TPortToOpen>& ports,
               const TStationOptions& options, std::FILE* out);
