#pragma once

// A --port value that names a USB adapter rather than its device: its
// serial number, or VID:PID or VID:PID:SERIAL as lsusb shows the ids
// (four hex digits each). Ids and serial numbers match in either case. A
// path or a COMn is the caller's to open and is not matched here.

#include "SerialDevices.h"

#include <string>
#include <vector>

enum class TPortMatchResult {
    NotAName,   // a path (starting with /) or COMn
    Found,
    None,       // no port has that serial number or those ids
    Ambiguous,  // several have: the caller names them and refuses
};

struct TPortMatch {
    TPortMatchResult Result = TPortMatchResult::None;
    std::string Path;                       // Found: the device node to open
    std::vector<TSerialDevice> Candidates;  // Ambiguous: every port it could be, in the listing's order
};

// True for a value the caller opens itself: an absolute path, a relative
// one that is there (IsRelativePortPath), or COM and digits.
bool IsPortPathOrComName(const std::string& value);

TPortMatch MatchPort(const std::string& value, const std::vector<TSerialDevice>& devices);
