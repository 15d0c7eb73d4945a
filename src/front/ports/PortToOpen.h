#pragma once

// Which device a session opens: a port named as the Windows program names
// it, a device path, or the port the Windows program's settings keep.

#include <string>

struct TPortToOpen {
    std::string DevicePath;  // what the serial port opens: "\\.\COMn" or a path
    std::string Name;        // how messages name it: "COMn" or the path
    std::string Device;      // the device node behind it: a COMn's mapped device, or the path
};

// A path given relative to the current folder: one with a slash that is
// there (a link that leads nowhere counts). A name without a slash, or
// with one that names nothing, may be an adapter's.
bool IsRelativePortPath(const std::string& port);

// False when port is neither "COMn" (n from 1), an absolute path nor a
// relative one (IsRelativePortPath). An empty port reads the settings
// file, and writes nothing to it.
bool ChoosePort(const std::string& port, TPortToOpen& choice);
