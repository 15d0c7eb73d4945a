#pragma once

// The timing record of one session, for the benchmark that splits a
// block's time between the host, the line and the unit: off unless the
// environment's BOOTLOAD_TIMING names a file. Times are the machine's raw
// monotonic clock in microseconds (QueryPerformanceCounter on Windows, which
// is CLOCK_MONOTONIC_RAW under Wine; CLOCK_MONOTONIC_RAW on Linux), the
// clock bootsim's --timing record reads, so the two records join.
//
// Kinds: 'F' the timer fired, 'T' a tick begins, 'C' bytes wait (the
// count), 'r' a byte was read (the byte), 'w' a write begins (its length),
// 'e' the write returned.

#include <cstdint>
#include <string>

namespace Timing {

// Starts a record when BOOTLOAD_TIMING is set and not empty.
void StartFromEnvironment();
bool Recording();
void Note(char kind, int32_t value = 0);
// Writes and ends the record. False, with the reason in `error`, when the
// file could not be written; true when nothing was recorded.
bool Finish(std::string& error);

// The clock of the record.
int64_t RawMicros();

}  // namespace Timing
