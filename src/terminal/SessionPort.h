#pragma once

// The serial port for one session: opened, set up as the main window sets
// it up, the adapter's low latency asked for, and given back as it was
// found.

#include "LowLatency.h"
#include "SerialPort.h"

#include <string>

class TSessionPort {
public:
    // Opens the port; Handle() is InvalidComHandle when it cannot be.
    explicit TSessionPort(const std::string& devicePath);
    ~TSessionPort();
    TSessionPort(const TSessionPort&) = delete;
    TSessionPort& operator=(const TSessionPort&) = delete;

    TComHandle Handle() const { return Handle_; }

private:
    TComHandle Handle_ = InvalidComHandle;
    TCommTimeouts Saved_ = {};
    TLowLatency LowLatency_;
};
