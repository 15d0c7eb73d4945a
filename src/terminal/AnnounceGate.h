#pragma once

// Between two units on one port: the unit just flashed runs its new
// firmware, which may send any bytes, the variant character among them,
// until it is switched off. A bootloader, once the next unit is switched
// on, announces again and again with nothing in between. The gate opens
// only for that: after the line has been quiet for a while (the unit
// switched off), the variant character twice, a bootloader's announce
// interval apart, and no other byte before, between or just after them.

#include "CancelKeys.h"

#include <cstdint>

class TAnnounceGate {
public:
    static constexpr int64_t QuietMs = 1000;          // the line before the first announce
    static constexpr int64_t AnnounceGapMinMs = 100;  // between the two announces
    static constexpr int64_t AnnounceGapMaxMs = 1000;
    static constexpr int64_t SettleMs = 50;  // after the second, before the gate opens

    TAnnounceGate(uint8_t variant, int64_t startMs);

    // A byte from the line, at the time it was read.
    void Take(uint8_t byte, int64_t nowMs);
    // Open at this time: a bootloader announces on the line.
    bool OpenAt(int64_t nowMs) const;
    // The latest time worth waking at to see the gate open, or -1.
    int64_t NextCheckMs() const;

private:
    uint8_t Variant_;
    int64_t LastOtherMs_;  // the last byte that was no announce (the start counts as one)
    int64_t FirstMs_ = -1;  // the first announce after a quiet line
    int64_t SecondMs_ = -1;
};

enum class TGateEnd { Opened, TimedOut, Cancelled, LineFailed };

// Reads the line's descriptor until the gate opens, the deadline passes
// (deadlineMs -1: none, on the steady clock in ms) or the user cancels.
// Wakes only for bytes, keys and the gate's own times.
TGateEnd WaitForBootloader(int fd, uint8_t variant, TCancelKeys& keys, int64_t deadlineMs);

// The steady clock in milliseconds, as WaitForBootloader counts.
int64_t SteadyMs();
