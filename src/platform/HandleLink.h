#pragma once

// The session's link to the device over an open Windows port handle. It
// borrows the handle: the main window opens and closes the port around
// the session.

#include "DeviceLink.h"
#include "Comm.h"

class THandleLink : public TDeviceLink {
public:
    explicit THandleLink(TComHandle handle) : Handle(handle) {}

    int32_t InputCount() override;
    bool ReadByte(uint8_t& byte) override;
    void WriteByte(uint8_t byte) override;
    void WriteFrame(const TBlockFrame& frame) override;

private:
    TComHandle Handle;
};
