#pragma once

// Between two units on one port: the unit just flashed runs its new
// firmware, which may send any bytes, the variant character among them,
// until it is switched off. A bootloader, once the next unit is switched
// on, announces again and again with nothing in between. The gate opens
// only for that: a run of announces, the variant character alone, each a
// bootloader's announce interval after the one before: two after a quiet
// line (the unit switched off, the next one on), three where the line was
// not quiet before (a unit already announcing when the port came back).
// Nothing else may come between them or just after the last.

#include "CancelKeys.h"

#include <cstdint>

class TAnnounceGate {
public:
    static constexpr int64_t QuietMs = 1000;          // the line before a run's first announce
    static constexpr int64_t AnnounceGapMinMs = 100;  // between two announces of a run
    static constexpr int64_t AnnounceGapMaxMs = 1000;
    static constexpr int64_t SettleMs = 50;  // after the last, before the gate opens
    static constexpr int RunAfterQuiet = 2;  // announces that open the gate after a quiet line
    static constexpr int RunWithoutQuiet = 3;

    TAnnounceGate(uint8_t variant, int64_t startMs);

    // A byte from the line, at the time it was read.
    void Take(uint8_t byte, int64_t nowMs);
    // Open at this time: a bootloader announces on the line.
    bool OpenAt(int64_t nowMs) const;
    // The latest time worth waking at to see the gate open, or -1.
    int64_t NextCheckMs() const;

private:
    void StartRun(int64_t nowMs, int64_t lineQuietSince);
    int Needed() const { return QuietBefore_ ? RunAfterQuiet : RunWithoutQuiet; }

    uint8_t Variant_;
    int64_t LastOtherMs_;  // the last byte that was no announce (the start counts as one)
    int Run_ = 0;          // announces in the run so far
    int64_t LastAnnounceMs_ = -1;
    bool QuietBefore_ = false;  // the run began after a quiet line
};

enum class TGateEnd { Opened, TimedOut, Cancelled, LineFailed };

// Reads the line's descriptor until the gate opens, the deadline passes
// (deadlineMs -1: none, on the steady clock in ms) or the user cancels.
// Wakes only for bytes, keys and the gate's own times.
TGateEnd WaitForBootloader(int fd, uint8_t variant, TCancelKeys& keys, int64_t deadlineMs);

// The steady clock in milliseconds, as WaitForBootloader counts.
int64_t SteadyMs();
