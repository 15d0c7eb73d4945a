#pragma once

// The upload session's link to the device: the operations it performs on
// the open serial port, and the clock its bytes are timed by. The main
// window's link over a port handle, bootload-uploader's over a descriptor
// and the tests' doubles implement it; no result but the input count is
// looked at.

#include <array>
#include <chrono>
#include <cstdint>

constexpr int BlockFrameSize = 18;  // ';', 16 image bytes, checksum
using TBlockFrame = std::array<uint8_t, BlockFrameSize>;

class TDeviceLink {
public:
    virtual ~TDeviceLink() = default;

    virtual int32_t InputCount() = 0;                      // received bytes waiting; returns at once
    virtual bool ReadByte(uint8_t& byte) = 0;              // false when the read time-out passed
    virtual void WriteByte(uint8_t byte) = 0;              // returns when written
    virtual void WriteFrame(const TBlockFrame& frame) = 0;  // all 18 bytes in one write

    // A monotonic clock in microseconds; test lines run on simulated time.
    virtual int64_t ClockMicros()
    {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        return std::chrono::duration_cast<std::chrono::microseconds>(now).count();
    }
};
