#pragma once

// What the device tells about itself as it runs: the seam between the state
// machine and whoever records the exchange (the trace, a test).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Time in microseconds since the device was started.
using TSimTime = std::int64_t;

constexpr std::uint8_t FrameLead = ';';
constexpr std::size_t FrameDataSize = 16;
constexpr std::size_t FrameSize = 1 + FrameDataSize + 1;

enum class TFrameVerdict {
    Programmed,
    BadChecksum,
    Incomplete,      // the line went quiet before 18 bytes
    InjectedFault,   // --corrupt-frame
    BeforeProgram,   // no 'P' yet
    PastAppArea,
    Unanswered,      // --silent-after
    NotTaken,        // --deaf-after
};

struct TFrameReport {
    long Number;                     // received frames counted from 0; -1 for an incomplete one
    std::vector<std::uint8_t> Bytes; // as received, lead byte included
    TFrameVerdict Verdict;
    long Block;                      // block counter when the frame was judged
    bool AckDropped;                 // --drop-ack
};

class TDeviceListener {
public:
    virtual ~TDeviceListener() = default;
    virtual void ByteReceived(TSimTime at, std::uint8_t byte, const char* reaction) = 0;
    virtual void FrameReceived(TSimTime at, const TFrameReport& frame) = 0;
    // Warnings are things a real bootloader must refuse; notes are the rest.
    virtual void Note(TSimTime at, const std::string& text, bool warning) = 0;
};
