#include "AnnounceGate.h"

#include "SteadyClock.h"

#include <algorithm>
#include <cerrno>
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
    if (gap > LongestGapMs()) {
        // The run stopped unanswered; this one begins the next, after its silence.
        StartRun(nowMs, LastAnnounceMs_);
        return;
    }
    if (CadenceMs_ >= 0 && gap < CadenceMs_ / 2 - JitterMs)
        StartRun(LastAnnounceMs_, PreviousAnnounceMs_);  // the gaps before were no cadence
    Extend(nowMs);
}

void TAnnounceGate::StartRun(int64_t atMs, int64_t lineQuietSince)
{
    Run_ = 1;
    QuietBeforeMs_ = atMs - lineQuietSince;
    CadenceMs_ = -1;
    LastAnnounceMs_ = atMs;
    PreviousAnnounceMs_ = SecondMs_ = ThirdMs_ = -1;
}

void TAnnounceGate::Extend(int64_t nowMs)
{
    CadenceMs_ = std::max(CadenceMs_, nowMs - LastAnnounceMs_);
    PreviousAnnounceMs_ = LastAnnounceMs_;
    LastAnnounceMs_ = nowMs;
    ++Run_;
    if (Run_ == 2)
        SecondMs_ = nowMs;
    else if (Run_ == 3)
        ThirdMs_ = nowMs;
}

// The quiet is judged against the cadence: a slow firmware's lone
// characters have long silences between them as well.
int TAnnounceGate::Needed() const
{
    const int64_t quiet = std::max(QuietMs, QuietCadences * CadenceMs_);
    return QuietBeforeMs_ >= quiet ? RunAfterQuiet : RunWithoutQuiet;
}

int64_t TAnnounceGate::LongestGapMs() const
{
    const int64_t cadence = CadenceMs_ < 0 ? CadenceMaxMs : std::min(CadenceMaxMs, 2 * CadenceMs_);
    return cadence + JitterMs;
}

int64_t TAnnounceGate::SettleFor() const { return std::max(SettleMs, CadenceMs_ / SettleShare); }

bool TAnnounceGate::OpenAt(int64_t nowMs) const
{
    const int64_t opensAt = NextCheckMs();
    return opensAt >= 0 && nowMs >= opensAt && nowMs - LastAnnounceMs_ <= LongestGapMs();
}

// Once the run would count as stopped, nothing opens the gate but more bytes.
int64_t TAnnounceGate::NextCheckMs() const
{
    if (Run_ < Needed())
        return -1;
    const int64_t opensAt = NeededAnnounceMs() + SettleFor();
    return opensAt - LastAnnounceMs_ <= LongestGapMs() ? opensAt : -1;
}

namespace {

// How long poll may sleep: until the gate's next time or the deadline,
// whichever comes first; -1 for as long as it takes. A gate time that has
// come with the gate still shut has passed for good.
int PollTimeout(const TAnnounceGate& gate, int64_t deadlineMs, int64_t nowMs)
{
    int64_t wake = gate.NextCheckMs();
    if (wake <= nowMs)
        wake = -1;
    if (deadlineMs >= 0)
        wake = wake < 0 ? deadlineMs : std::min(wake, deadlineMs);
    if (wake < 0)
        return -1;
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
        if (keys.EnterPressed() || gate.OpenAt(now))
            return TGateEnd::Opened;
        if (deadlineMs >= 0 && now >= deadlineMs)
            return TGateEnd::TimedOut;
        pollfd watch[3] = {{fd, POLLIN, 0}, {keys.KeysDescriptor(), POLLIN, 0}, {keys.WakeDescriptor(), POLLIN, 0}};
        const int ready = poll(watch, 3, PollTimeout(gate, deadlineMs, now));
        if (ready < 0 && errno != EINTR)
            return TGateEnd::LineFailed;
        if (ready <= 0)
            continue;
        if ((watch[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && (watch[0].revents & POLLIN) == 0)
            return TGateEnd::LineFailed;
        if ((watch[0].revents & POLLIN) == 0)
            continue;
        uint8_t bytes[256];
        const ssize_t count = read(fd, bytes, sizeof bytes);
        if (count == 0 || (count < 0 && errno != EINTR && errno != EAGAIN))
            return TGateEnd::LineFailed;
        const int64_t at = SteadyMs();
        for (ssize_t i = 0; i < count; ++i)
            gate.Take(bytes[i], at);
    }
}
