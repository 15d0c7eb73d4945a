#pragma once

// A link that notes in the timing record what the session does on the line
// it wraps: bytes seen waiting, each byte read, each write's start and
// return. Everything else is the wrapped link's.

#include "DeviceLink.h"

class TTimedLink : public TDeviceLink {
public:
    explicit TTimedLink(TDeviceLink& link) : Link_(link) {}

    int32_t InputCount() override;
    bool ReadByte(uint8_t& byte) override;
    void WriteByte(uint8_t byte) override;
    void WriteFrame(const TBlockFrame& frame) override;
    int64_t ClockMicros() override { return Link_.ClockMicros(); }

private:
    TDeviceLink& Link_;
};
