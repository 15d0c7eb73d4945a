#pragma once

// A --port value resolved to the port a session opens: COMn and device
// paths as they stand, an adapter's serial number or VID:PID[:SERIAL]
// through the system's serial ports (PortMatch.h), so that the session and
// its messages name the device found.

#include "PortToOpen.h"
#include "SerialRoots.h"

#include <string>
#include <vector>

// The port value a single session goes by: the one given, else
// $BOOTLOAD_PORT; empty (the settings' port) when neither says one.
std::string SessionPortValue(const std::string& given);

// The exit code: ExitOk with the port; else what is wrong has been said on
// stderr, and the code is ExitBadCommandLine (no port's name, or several
// adapters match) or ExitPortNotOpened (no adapter matches).
int ResolvePort(const std::string& value, const TSerialRoots& roots, TPortToOpen& port);

// Every port of several resolved, none given twice (the same device by
// any of its names counts as one); the exit code as ResolvePort's, and
// ExitBadCommandLine for a port given twice.
int ResolvePorts(const std::vector<std::string>& names, std::vector<TPortToOpen>& ports);
