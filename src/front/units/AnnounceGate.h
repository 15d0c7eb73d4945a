#pragma once

// Between two units on one port: the unit just flashed runs its new
// firmware, which may send any bytes, the variant character among them,
// until it is switched off. A bootloader, once the next unit is switched
// on, announces again and again with nothing in between, at a cadence of
// its own from 1 ms to 2 s. The gate opens only for that: a run of
// announces, the variant character alone, nothing else between them.
//
// The run's cadence is its longest gap. The reads' times stray by up to
// JitterMs (an adapter holds bytes for its latency timer, so a fast
// cadence comes back to back, several announces in one read), so a gap may
// be anything up to twice the cadence plus that, and at most 2 s plus it;
// a longer one ends the run, and the announce begins the next after its
// silence. A gap less than half the cadence (beyond the jitter) shows the
// gaps before were no cadence: the run begins again at the announce before.
//
// Two announces decide after a quiet line (the unit switched off, the next
// one on): quiet for a second and for four cadences before the run. Three
// decide where the line was not quiet (a unit already announcing when the
// port came back). The gate opens once the line has carried nothing else
// for a settling time after the deciding announce (a fifth of the cadence,
// at least 50 ms), while the run still goes on: a bootloader announces
// until it is answered, so a burst of the variant character that stops
// (no announce for longer than a gap may be) is talk.

#include "CancelKeys.h"

#include <cstdint>

class TAnnounceGate {
public:
    static constexpr int64_t CadenceMaxMs = 2000;   // the slowest bootloader taken
    static constexpr int64_t JitterMs = 20;         // how far the time a byte is read may stray
    static constexpr int64_t QuietMs = 1000;        // the line before a run's first announce, at least
    static constexpr int64_t QuietCadences = 4;     // and as many of the run's cadences
    static constexpr int64_t SettleMs = 50;         // after the deciding announce, at least
    static constexpr int64_t SettleShare = 5;       // or the cadence over this
    static constexpr int RunAfterQuiet = 2;  // announces that decide after a quiet line
    static constexpr int RunWithoutQuiet = 3;

    TAnnounceGate(uint8_t variant, int64_t startMs);

    // A byte from the line, at the time it was read.
    void Take(uint8_t byte, int64_t nowMs);
    // Open at this time: a bootloader announces on the line.
    bool OpenAt(int64_t nowMs) const;
    // The time the gate opens if nothing more comes, or -1 if it would not.
    int64_t NextCheckMs() const;

private:
    void StartRun(int64_t atMs, int64_t lineQuietSince);
    void Extend(int64_t nowMs);
    int Needed() const;
    int64_t NeededAnnounceMs() const { return Needed() == RunAfterQuiet ? SecondMs_ : ThirdMs_; }
    int64_t LongestGapMs() const;  // a gap that still continues the run
    int64_t SettleFor() const;

    uint8_t Variant_;
    int64_t LastOtherMs_;  // the last byte that was no announce (the start counts as one)
    int Run_ = 0;          // announces in the run so far
    int64_t QuietBeforeMs_ = 0;     // how long the line was quiet before the run
    int64_t CadenceMs_ = -1;        // the run's longest gap; -1 with one announce
    int64_t LastAnnounceMs_ = -1;
    int64_t PreviousAnnounceMs_ = -1;  // the one before the last, in the run
    int64_t SecondMs_ = -1;            // the run's second and third announces
    int64_t ThirdMs_ = -1;
};

enum class TGateEnd { Opened, TimedOut, Cancelled, LineFailed };

// Reads the line's descriptor until the gate opens, the user presses Enter
// (or the station passes it on), the deadline passes (deadlineMs on the
// steady clock, SteadyClock.h; -1: none) or the user cancels. Wakes only
// for bytes, keys, signals and the gate's own times.
TGateEnd WaitForBootloader(int fd, uint8_t variant, TCancelKeys& keys, int64_t deadlineMs);
