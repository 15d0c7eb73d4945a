#include "MessageLoop.h"

#include "Native.h"

#include <algorithm>
#include <cerrno>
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
    MessageLoop::TRoundWait Wait;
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

// A timer's least time between ticks without input.
std::chrono::microseconds Gap(const TTimerEntry& entry)
{
    return std::max<std::chrono::microseconds>(entry.Interval, Loop().Wait.Idle);
}

// Ticks every timer that exists now once, in the order of their ids; with
// restartIntervals, each one's next tick falls due a whole gap later.
void TickEveryTimer(bool restartIntervals)
{
    for (int id : TimerIds()) {
        auto it = Loop().Timers.find(id);
        if (it == Loop().Timers.end())
            continue;
        if (restartIntervals)
            it->second.NextDue = TClock::now() + Gap(it->second);
        TickGuarded(*it->second.Timer);
    }
}

enum class TWaitEnd {
    Clock,  // the wait ran out
    Input,  // a watched descriptor has input
    Woken,  // a wake-up descriptor has input, or a signal came
};

// The watched inputs, then the wake-ups; the first `inputs` are the inputs.
std::vector<pollfd> WaitedDescriptors(size_t& inputs)
{
    std::vector<pollfd> waited;
    for (int fd : Loop().WatchedInputs)
        waited.push_back({fd, POLLIN, 0});
    inputs = waited.size();
    if (Loop().Wait.Wakes)
        for (int fd : Loop().Wait.Wakes())
            waited.push_back({fd, POLLIN, 0});  // poll passes over a negative one
    return waited;
}

// Waits until the clock reaches wake, a descriptor has input or a signal
// comes. A descriptor that only reports a hang-up (or an error) is no
// input: it is left out of the rest of the wait, so that a vanished line
// cannot spin the loop.
TWaitEnd WaitUntil(TClock::time_point wake)
{
    size_t inputs = 0;
    std::vector<pollfd> waited = WaitedDescriptors(inputs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(wake - TClock::now());
        if (left.count() <= 0)
            return TWaitEnd::Clock;
        const timespec timeout{static_cast<time_t>(left.count() / 1'000'000'000),
                               static_cast<long>(left.count() % 1'000'000'000)};
        const int ready = ppoll(waited.data(), waited.size(), &timeout, nullptr);
        if (ready == 0)
            return TWaitEnd::Clock;
        if (ready < 0 && errno == EINTR)
            return TWaitEnd::Woken;  // the script looks at once at what the signal said
        if (ready < 0) {
            std::this_thread::sleep_until(wake);
            return TWaitEnd::Clock;
        }
        bool woken = false;
        for (size_t i = 0; i < waited.size(); ++i) {
            if ((waited[i].revents & POLLIN) != 0 && i < inputs)
                return TWaitEnd::Input;
            if ((waited[i].revents & POLLIN) != 0)
                woken = true;
            else if (waited[i].revents != 0)
                waited[i].fd = -1;
        }
        if (woken)
            return TWaitEnd::Woken;
    }
}

// The ticks of one timer that the clock has made due, a few at most. One
// held back by the idle wait ticks once, and its next tick falls due a
// whole gap after this one ended.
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
        it = Loop().Timers.find(id);
        if (it != Loop().Timers.end() && Gap(it->second) > it->second.Interval)
            it->second.NextDue = TClock::now() + Gap(it->second);
    }
    // Ticks beyond the catch-up are dropped, not owed.
    auto it = Loop().Timers.find(id);
    if (it != Loop().Timers.end() && it->second.NextDue <= TClock::now())
        it->second.NextDue = TClock::now() + Gap(it->second);
}

// Waits until the earliest tick falls due (at most the idle wait) or a
// descriptor has input, then delivers what is due: on a watched input a
// tick of every timer at once, on a wake-up none (the next round's script
// comes first).
void DeliverDueTicks()
{
    const auto now = TClock::now();
    auto wake = now + Loop().Wait.Idle;
    for (const auto& entry : Loop().Timers)
        wake = std::min(wake, entry.second.NextDue);
    const TWaitEnd end = wake > now ? WaitUntil(wake) : TWaitEnd::Clock;
    if (end == TWaitEnd::Input)
        TickEveryTimer(true);
    if (end != TWaitEnd::Clock)
        return;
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

void SetRoundWait(TRoundWait wait)
{
    wait.Idle = std::max(wait.Idle, std::chrono::milliseconds(1));  // a loop that never waits spins
    Loop().Wait = std::move(wait);
}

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
    loop.Wait = TRoundWait{};
}

}  // namespace MessageLoop

// --- what the platform layer asks of this side -------------------------------

namespace Native {

int StartTimer(TTimer& timer, int intervalMs)
{
    const int id = Loop().NextTimerId++;
    const std::chrono::microseconds interval = std::chrono::milliseconds(intervalMs);
    TTimerEntry entry{&timer, interval, {}};
    entry.NextDue = TClock::now() + Gap(entry);
    Loop().Timers[id] = entry;
    return id;
}

void StopTimer(int id) { Loop().Timers.erase(id); }

bool ProcessMessage() { return Loop().RealTime ? RealTimeRound() : SteppedRound(); }

void Quit() { Loop().QuitAsked = true; }

}  // namespace Native
