#include "MessageLoop.h"

#include "Native.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <poll.h>
#include <thread>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

// A timer as the real-time loop keeps it: when its next tick falls due.
struct TTimerEntry {
    TTimer* Timer = nullptr;
    std::chrono::microseconds Interval{1000};
    TClock::time_point NextDue;
};

struct TLoopState {
    std::function<void()> Script;
    std::map<int, TTimerEntry> Timers;
    int NextTimerId = 1;
    int64_t Rounds = 0;
    bool RealTime = false;
    bool QuitAsked = false;
    std::vector<int> WatchedInputs;
};

// Never destroyed: the forms live to the end of the process and stop their
// timers during the exit's own clean-up.
TLoopState& Loop()
{
    static TLoopState& state = *new TLoopState;
    return state;
}

// A stepped loop that runs this many rounds has lost its way: it ends
// rather than hang a test.
constexpr int64_t RoundLimit = 50'000'000;

// As on Windows, a loop that comes late to its ticks catches up a few of
// them, not all.
constexpr int MaxCatchUpTicks = 4;

void TickGuarded(TTimer& timer)
{
    Native::Guarded([&] { timer.Tick(); });
}

// A tick may stop or start timers: callers walk a copy of the ids.
std::vector<int> TimerIds()
{
    std::vector<int> ids;
    for (const auto& entry : Loop().Timers)
        ids.push_back(entry.first);
    return ids;
}

// Ticks every timer that exists now once, in the order of their ids; with
// restartIntervals, each one's next tick falls due a whole interval later.
void TickEveryTimer(bool restartIntervals)
{
    for (int id : TimerIds()) {
        auto it = Loop().Timers.find(id);
        if (it == Loop().Timers.end())
            continue;
        if (restartIntervals)
            it->second.NextDue = TClock::now() + it->second.Interval;
        TickGuarded(*it->second.Timer);
    }
}

// Waits until the clock reaches wake or a watched descriptor has input;
// true for input. A descriptor that only reports a hang-up is no input:
// the wait then sleeps on, so that a vanished line cannot spin the loop.
bool WaitForInputUntil(TClock::time_point wake)
{
    std::vector<pollfd> watched;
    for (int fd : Loop().WatchedInputs)
        watched.push_back({fd, POLLIN, 0});
    while (!watched.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(wake - TClock::now());
        if (left.count() <= 0)
            return false;
        const timespec timeout{static_cast<time_t>(left.count() / 1'000'000'000),
                               static_cast<long>(left.count() % 1'000'000'000)};
        const int ready = ppoll(watched.data(), watched.size(), &timeout, nullptr);
        if (ready == 0)
            return false;
        if (ready < 0)
            break;  // a signal: the round goes on as after the clock
        for (const pollfd& entry : watched)
            if ((entry.revents & POLLIN) != 0)
                return true;
        break;
    }
    std::this_thread::sleep_until(wake);
    return false;
}

// The ticks of one timer that the clock has made due, a few at most.
void CatchUp(int id)
{
    for (int caughtUp = 0; caughtUp < MaxCatchUpTicks; ++caughtUp) {
        auto it = Loop().Timers.find(id);
        if (it == Loop().Timers.end() || it->second.NextDue > TClock::now())
            break;
        if (caughtUp > 0 && Application->ModalEnding())
            break;
        it->second.NextDue += it->second.Interval;
        TickGuarded(*it->second.Timer);
    }
    // Ticks beyond the catch-up are dropped, not owed.
    auto it = Loop().Timers.find(id);
    if (it != Loop().Timers.end() && it->second.NextDue <= TClock::now())
        it->second.NextDue = TClock::now() + it->second.Interval;
}

// Waits until the earliest tick falls due (at most a millisecond: the
// user's script runs every round) or a watched descriptor has input, then
// delivers what is due.
void DeliverDueTicks()
{
    const auto now = TClock::now();
    auto wake = now + std::chrono::milliseconds(1);
    for (const auto& entry : Loop().Timers)
        wake = std::min(wake, entry.second.NextDue);
    if (wake > now && WaitForInputUntil(wake)) {
        TickEveryTimer(true);
        return;
    }
    for (int id : TimerIds())
        CatchUp(id);
}

bool RealTimeRound()
{
    if (Loop().QuitAsked)
        return false;
    ++Loop().Rounds;
    if (Loop().Script)
        Native::Guarded(Loop().Script);
    if (!Application->ModalEnding())
        DeliverDueTicks();
    return true;
}

bool SteppedRound()
{
    if (!Loop().Script || ++Loop().Rounds > RoundLimit)
        return false;
    Native::Guarded(Loop().Script);
    // The user's click and the tick are two messages: a click that ends a
    // modal loop ends it before the tick.
    if (!Application->ModalEnding())
        TickEveryTimer(false);
    return true;
}

}  // namespace

namespace MessageLoop {

void SetScript(std::function<void()> script) { Loop().Script = std::move(script); }

void SetRealTime(bool realTime) { Loop().RealTime = realTime; }

bool RealTime() { return Loop().RealTime; }

void WatchInput(int fd)
{
    auto& watched = Loop().WatchedInputs;
    if (fd >= 0 && std::find(watched.begin(), watched.end(), fd) == watched.end())
        watched.push_back(fd);
}

void UnwatchInput(int fd)
{
    auto& watched = Loop().WatchedInputs;
    watched.erase(std::remove(watched.begin(), watched.end(), fd), watched.end());
}

void DeliverTicks(int n)
{
    for (int i = 0; i < n; ++i)
        TickEveryTimer(false);
}

int64_t Rounds() { return Loop().Rounds; }

void Reset()
{
    TLoopState& loop = Loop();
    loop.Script = nullptr;
    loop.Rounds = 0;
    loop.RealTime = false;
    loop.QuitAsked = false;
}

}  // namespace MessageLoop

// --- what the platform layer asks of this side -------------------------------

namespace Native {

int StartTimer(TTimer& timer, int intervalMs)
{
    const int id = Loop().NextTimerId++;
    const std::chrono::microseconds interval = std::chrono::milliseconds(intervalMs);
    Loop().Timers[id] = TTimerEntry{&timer, interval, TClock::now() + interval};
    return id;
}

void StopTimer(int id) { Loop().Timers.erase(id); }

bool ProcessMessage() { return Loop().RealTime ? RealTimeRound() : SteppedRound(); }

void Quit() { Loop().QuitAsked = true; }

}  // namespace Native
