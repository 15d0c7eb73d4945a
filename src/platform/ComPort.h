#pragma once

// The session's port over an open Windows port handle. It borrows the
// handle: the main window opens and closes the port around the session.

#include "BootPort.h"
#include "SerialPort.h"

class TComPort : public TBootPort {
public:
    explicit TComPort(TComHandle handle) : Handle(handle) {}

    int32_t InputCount() override;
    bool ReadByte(uint8_t& byte) override;
    void WriteByte(uint8_t byte) override;
    void WriteFrame(const TBlockFrame& frame) override;

private:
    TComHandle Handle;
};
