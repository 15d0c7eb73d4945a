#pragma once

#include "BootDevice.h"
#include "LineNoise.h"
#include "LineTiming.h"
#include "Pty.h"
#include "Trace.h"

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <deque>

enum class TRunEnd { Finished, TimedOut, Interrupted, LineFailed, Vanished };

// Runs the device in real time on its serial line: reads the host's bytes,
// feeds them to the device, sends its answers, and with pacing holds both
// directions to the byte time of 38400 baud 8N1, which a pty does not.
//
// Pacing keeps a line time for each direction on absolute deadlines: a byte
// is due one byte time after the later of its cause (the received byte or the
// deadline that made the device send it) and the byte before it, never after
// the moment the runner happened to wake. So the runner's own wake-up delays
// do not add up over an upload, and the device's timing stays that of the
// wire to within one wake-up.
//
// Paced, the runner need not wake for each byte of a frame: once read, the
// host's bytes are taken at their own line times at once, as long as
// nothing can still come before them (the host's later bytes come after
// them, and no answer of the device that is due sooner waits to go). What
// the device does is then what it would have done byte by byte, its answers
// still go out when they are due, and it ends, vanishes or stops reading
// only when the clock reaches the byte that made it.
//
// With an adapter latency the host's end is a USB serial adapter: what the
// device sends is held until that long after the first held byte came in,
// or until AdapterBufferBytes are held, and then written all at once. An
// adapter with an event character also lets them go as soon as that
// character comes in, itself the last of them.
//
// The trace's lines are written many at a time, not a write a line: by the
// first wake-up that comes 25 ms after the first of them was made, or by a
// wake-up of their own 50 ms after it when none comes (a quiet line).
//
// Bit errors garble each byte as it crosses the line: the device acts on the
// byte as it arrives from the host, and the host gets the device's as it
// arrives at its end; the trace shows each as received or sent and notes
// the flip.
class TDeviceRunner {
public:
    TDeviceRunner(TBootDevice& device, const TSerialLine& line, TTrace& trace, TLineTiming& timing, bool pace,
                  long adapterLatencyMs, int adapterEventChar, long timeoutS, TLineNoise& toDevice,
                  TLineNoise& toHost);

    // Returns when the device has finished, time is up, stop is set (by a
    // signal handler), the line fails for good, or the device has vanished
    // and the host has read its last answer (the caller then closes the line).
    TRunEnd Run(const volatile std::sig_atomic_t& stop);
    TSimTime Elapsed() const { return DeviceTime(Now()); }

private:
    using TNanos = std::int64_t;
    struct TTimedByte {
        TNanos Due;  // when the byte is complete on the line
        std::uint8_t Byte;  // as it arrives at the far end
        std::uint8_t Sent;  // as its sender put it on the line
        const char* Why;
        TOutputKind Kind;
    };
    // When to look again: at Exact something falls due (a byte, a deadline
    // of the device's), kept to the microsecond; at Loose the runner looks
    // anyway (a closed line again, a vanishing device, the time-out).
    struct TWake {
        TNanos Exact;
        TNanos Loose;
    };

    TNanos Now() const;
    static TSimTime DeviceTime(TNanos t) { return t / 1000; }
    TNanos DeviceDeadline() const;
    TNanos Paced(TNanos cause, TNanos& lineFree) const;
    bool ReadAvailable(TNanos now);
    bool MayRunAhead(TNanos at) const;
    void RunDue(TNanos now);
    void TakeReceived(TNanos arrival);
    void QueueOutput(TNanos cause);
    bool WriteDue(TNanos now);
    std::size_t EarlyReleaseIndex() const;
    TNanos ReleaseTime() const;
    std::size_t HeldUntil(TNanos release) const;
    TNanos NextSend(TNanos now) const;
    bool Reached(TNanos now) const { return RunUpTo_ <= now; }
    bool Listening(TNanos now) const { return Device_.Listening() || !Reached(now); }
    bool Gone(TNanos now) const;
    // Writes the trace's kept lines once they are old enough; returns when
    // they must be written at the latest (INT64_MAX: none are kept).
    TNanos FlushTrace(TNanos now);
    TWake NextWake(TNanos now, TNanos giveUpAt) const;
    bool Wait(TNanos now, TWake wake);

    TBootDevice& Device_;
    const TSerialLine& Line_;
    TTrace& Trace_;
    TLineTiming& Timing_;
    bool Pace_;
    TNanos AdapterLatency_;  // 0: no adapter, every byte is written when due
    int AdapterEventChar_;   // NoByte: the adapter has none
    long TimeoutS_;
    TLineNoise& ToDevice_;
    TLineNoise& ToHost_;
    TNanos Start_;       // CLOCK_MONOTONIC at construction; runner times count from it
    TFd Timer_;          // timerfd armed at the next absolute deadline
    std::deque<TTimedByte> Received_;
    std::deque<TTimedByte> ToSend_;
    TNanos RxLineFree_ = 0;
    TNanos RunUpTo_ = 0;  // the device's time, ahead of the clock after bytes taken at once
    TNanos TxLineFree_ = 0;
    TNanos ReleasedAt_ = 0;          // when the bytes being written were let go
    std::size_t ReleasedLeft_ = 0;   // of them, those not written yet
    bool WriteBlocked_ = false;
    bool LosingRepeats_ = false;  // the line is full and repeated bytes are being lost
    TNanos TraceSince_ = INT64_MAX;  // when the first of the trace's kept lines was made
    bool HostGone_ = false;  // --tty whose far end is closed: poll reports a hang-up
};
