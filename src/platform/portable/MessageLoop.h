#pragma once

// The portable side's message loop. bootload-uploader runs the upload
// window on it in real time, waking as the serial port has input; tests
// run it a round at a time, each round one tick, and drive it from a
// script that stands for the user.

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace MessageLoop {

// The user: called once per round of every message loop, before the
// round's timer ticks. Without a script a stepped loop ends at its first
// round.
void SetScript(std::function<void()> script);

// A real-time loop: every round runs the script (if any) and then the
// ticks that the clock has made due, each timer at its interval. It runs
// until the program quits. Off (the default), a round delivers one tick.
void SetRealTime(bool realTime);
bool RealTime();

// Descriptors the real-time loop waits on besides the clock (the open serial
// ports): when one has input, every timer ticks at once, without waiting
// for its interval, and again each round while input waits. Without input
// ticks come at their intervals, or as the round's wait holds them back.
void WatchInput(int fd);
void UnwatchInput(int fd);

// How a real-time round waits once its script has run.
struct TRoundWait {
    // Without input, the longest wait (1 ms at least), and the least time
    // between two ticks of a timer whose own interval is shorter.
    std::chrono::milliseconds Idle{1};
    // Descriptors whose input ends the wait without ticks, for the script
    // to take what they bring (keys, the wake-up of a signal); asked every
    // round, -1 for none.
    std::function<std::vector<int>()> Wakes;
};

// By default a round waits as the Windows program's 1 ms timer ticks.
void SetRoundWait(TRoundWait wait);

// Every running timer gets n ticks, one after the other.
void DeliverTicks(int n);

// The number of message-loop rounds so far.
int64_t Rounds();

// Back to a stepped loop without script, waiting by default; live timers
// and watched descriptors stay until stopped and closed.
void Reset();

}  // namespace MessageLoop
