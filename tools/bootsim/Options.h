#pragma once

#include "BootDevice.h"

#include <cstdint>
#include <string>

struct TSimOptions {
    TDeviceConfig Device;
    std::string Link;       // symlink to the host's end of a fresh pty
    std::string Tty;        // or an existing tty to use as the device's end
    std::string FlashOut;   // flash content written at the end
    std::string Trace;      // exchange trace, "-" for stderr
    std::string Timing;     // when the line was really read and written, on the raw monotonic clock
    std::string ReadyFile;  // written with the host's path once the line exists
    bool Pace = false;      // keep 38400 8N1 byte timing
    long AdapterLatencyMs = 0;  // a USB serial adapter's latency timer on the host's end; 0: none
    int AdapterEventChar = NoByte;  // a byte that makes that adapter pass on what it holds at once
    long TimeoutS = 0;      // 0: wait for the host as long as it takes
    long FirmwareMs = 0;    // after the end bytes, the new firmware talks this long
    double BitErrorRate = 0;  // chance of each bit on the line being flipped, both ways
    std::uint64_t Seed = 1;   // of the generator that flips them
};

enum class TParseResult { Run, Help, Version, Error };

TParseResult ParseOptions(int argc, char** argv, TSimOptions& options, std::string& error);
const char* UsageText();
