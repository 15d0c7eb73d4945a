#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// --timing: when bootsim really read the host's bytes off the line and wrote
// its own, on CLOCK_MONOTONIC_RAW (the clock QueryPerformanceCounter reads
// under Wine), so a benchmark can join it with a host's own record. Kept in
// memory as it happens, which costs next to nothing, and written at the end:
//   R <us> <count>   a read returned count bytes of the host's
//   W <us> <hh>      about to write byte hh to the host
// with the time in microseconds to a tenth (the clock in 100 ns units).
class TLineTiming {
public:
    using TRawTime = std::int64_t;  // CLOCK_MONOTONIC_RAW in 100 ns units

    TLineTiming() = default;
    ~TLineTiming();
    TLineTiming(const TLineTiming&) = delete;
    TLineTiming& operator=(const TLineTiming&) = delete;

    // Creates the file; false when it cannot be.
    bool Open(const std::string& path);
    bool Active() const { return File_ != nullptr; }
    static TRawTime Now();
    void Read(TRawTime at, std::size_t count) { Events_.push_back({at, 'R', count}); }
    void Wrote(TRawTime at, std::uint8_t byte) { Events_.push_back({at, 'W', byte}); }
    // Writes the record and closes the file; false when writing failed.
    bool Close();

private:
    struct TEvent {
        TRawTime At;
        char Kind;
        std::size_t Value;
    };

    std::FILE* File_ = nullptr;
    std::vector<TEvent> Events_;
};
