/*
 * Decides when a line carries a bootloader's regular announces, by feeding bytes and their read
 * times into a small counter of runs. The wait loop looks for a cancel, an open gate and a passed
 * deadline, in that order, then sleeps in poll and hands over what it read. The gate reads no
 * clock itself, so its times and the deadline must come from the same steady clock.
 */
#include "AnnounceGate.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <unistd.h>

TAnnounceGate::TAnnounceGate(uint8_t variant, int64_t startMs) : Variant_(variant), LastOtherMs_(startMs) {}

void TAnnounceGate::Take(uint8_t byte, int64_t nowMs)
{
    if (byte != Variant_) {
        LastOtherMs_ = nowMs;
        Run_ = 0;
        return;
    }
    if (Run_ == 0) {
        StartRun(nowMs, LastOtherMs_);
        return;
    }
    const int64_t gap = nowMs - LastAnnounceMs_;
    if (gap < AnnounceGapMinMs) {
        // Too soon for a bootloader: talk.
        LastOtherMs_ = nowMs;
        // The early byte starts no run of its own; the next variant byte does, its quiet counted
        // from this one.
        Run_ = 0;
    } else if (gap > AnnounceGapMaxMs) {
        // The run ended unanswered; this one begins the next, after its silence.
        StartRun(nowMs, LastAnnounceMs_);
    } else {
        ++Run_;
        LastAnnounceMs_ = nowMs;
    }
}

void TAnnounceGate::StartRun(int64_t nowMs, int64_t lineQuietSince)
{
    Run_ = 1;
    LastAnnounceMs_ = nowMs;
    // With the last other byte at 0, announces at 1200 and 1500 ms need only two, so the gate
    // opens from 1550; a first one at 900 would call for three.
    QuietBefore_ = nowMs - lineQuietSince >= QuietMs;
}

bool TAnnounceGate::OpenAt(int64_t nowMs) const
{
    return Run_ >= Needed() && nowMs - LastAnnounceMs_ >= SettleMs;
}

int64_t TAnnounceGate::NextCheckMs() const { return Run_ >= Needed() ? LastAnnounceMs_ + SettleMs : -1; }

int64_t SteadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

namespace {

// How long poll may sleep: until the gate's next time or the deadline,
// whichever comes first; -1 for as long as it takes.
int PollTimeout(const TAnnounceGate& gate, int64_t deadlineMs, int64_t nowMs)
{
    int64_t wake = gate.NextCheckMs();
    if (deadlineMs >= 0)
        wake = wake < 0 ? deadlineMs : std::min(wake, deadlineMs);
    if (wake < 0)
        return -1;
    // A time already past gives 0. A sleep cut short by the cap just goes round the loop again.
    return static_cast<int>(std::clamp<int64_t>(wake - nowMs, 0, 60'000));
}

}  // namespace

TGateEnd WaitForBootloader(int fd, uint8_t variant, TCancelKeys& keys, int64_t deadlineMs)
{
    TAnnounceGate gate(variant, SteadyMs());
    for (;;) {
        const int64_t now = SteadyMs();
        if (keys.CancelAsked())
            return TGateEnd::Cancelled;
        if (gate.OpenAt(now))
            return TGateEnd::Opened;
        if (deadlineMs >= 0 && now >= deadlineMs)
            return TGateEnd::TimedOut;
        pollfd watch[2] = {{fd, POLLIN, 0}, {keys.KeysDescriptor(), POLLIN, 0}};
        const int ready = poll(watch, 2, PollTimeout(gate, deadlineMs, now));
        if (ready < 0 && errno != EINTR)
            return TGateEnd::LineFailed;
        if (ready <= 0)
            continue;
        // With input still pending, the bytes are read first and the hang-up is left to a later
        // round.
        if ((watch[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && (watch[0].revents & POLLIN) == 0)
            return TGateEnd::LineFailed;
        if ((watch[0].revents & POLLIN) == 0)
            continue;
        uint8_t bytes[256];
        const ssize_t count = read(fd, bytes, sizeof bytes);
        if (count == 0 || (count < 0 && errno != EINTR && errno != EAGAIN))
            return TGateEnd::LineFailed;
        // Bytes of one read share one time, so two variant bytes together have a gap of 0 and
        // break the run.
        const int64_t at = SteadyMs();
        for (ssize_t i = 0; i < count; ++i)
            gate.Take(bytes[i], at);
    }
}
