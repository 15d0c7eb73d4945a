#pragma once

// Station mode: on each port, every unit switched on there is flashed, one
// after another, until the user cancels (Esc, Ctrl-C), a signal comes or
// the count is reached. A session a unit, each in a child process; a
// failed unit does not stop the station. Between two units on a port the
// next session opens only for a bootloader's announce (AnnounceGate.h), or
// at once when the user presses Enter: every port waiting then starts its
// session (a unit that announces once is switched on after Enter).

#include "CommandLine.h"
#include "PortToOpen.h"
#include "Release.h"

#include <cstdio>
#include <string>
#include <vector>

// The front's options it takes: --count (units to finish, then stop),
// --report (a JSON record a unit), --timeout (a port where no unit
// announces this long is done), --quiet (no word of waiting) and --json
// (the units' JSON Lines on out, the station's lines on stderr).
// 0 only when every unit finished was flashed and --count, if given, was
// reached; else the worst failed unit's code, the time-out's when the
// count was not reached, or what stopped the station (a release that
// cannot be prepared, a report that cannot be written).
int RunStation(const TFrontOptions& options, const TRelease& release, const std::vector<TPortToOpen>& ports,
               std::FILE* out);
