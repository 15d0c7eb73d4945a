#pragma once

// Block frames as the uploader sends them, for the tests of the simulated device.

#include "BootDevice.h"

#include <algorithm>
#include <cstdint>
#include <vector>

using TBytes = std::vector<std::uint8_t>;

// ';', the 16 data bytes, their checksum.
inline TBytes Frame(const TBytes& data)
{
    TBytes frame(FrameSize);
    frame[0] = FrameLead;
    std::copy(data.begin(), data.end(), frame.begin() + 1);
    frame[FrameSize - 1] = FrameChecksum(data.data(), data.size());
    return frame;
}
