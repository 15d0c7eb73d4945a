#pragma once

// The serial port held for one session of bootload-uploader: opened, set up
// as the main window sets it up, the adapter's low latency asked for, and
// given back as it was found.

#include "LowLatency.h"
#include "Comm.h"

#include <string>

class TPortLease {
public:
    // Opens the port; Handle() is InvalidComHandle when it cannot be, and
    // OpenError() then says why (the open's errno).
    explicit TPortLease(const std::string& devicePath);
    ~TPortLease();
    TPortLease(const TPortLease&) = delete;
    TPortLease& operator=(const TPortLease&) = delete;

    TComHandle Handle() const { return Handle_; }
    int OpenError() const { return OpenError_; }

private:
    TComHandle Handle_ = InvalidComHandle;
    int OpenError_ = 0;
    TCommTimeouts Saved_ = {};
    TLowLatency LowLatency_;
};
