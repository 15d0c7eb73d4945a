#include "DeviceRunner.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

namespace {

// 10 bits a byte (start, 8 data, stop) at 38400 baud.
constexpr std::int64_t ByteNanos = 10LL * 1000000000LL / 38400;
// How often to look again at a line whose far end is closed.
constexpr std::int64_t HangupRetryNanos = 20000000;
// How often a vanishing device looks whether the host has read its last answer.
constexpr std::int64_t DrainRetryNanos = 1000000;
// The longest wait, so a signal or a time-out is seen.
constexpr std::int64_t LongestWaitNanos = 1000000000LL;
constexpr std::int64_t NoTime = INT64_MAX;
// How long a trace line may wait for the ones after it. A write of the file
// costs the run about as much as a wake-up (the file's times are updated with
// it), so many blocks' lines go in one.
constexpr std::int64_t TraceLatencyNanos = 50000000;
// What a USB serial adapter holds at most before it passes its bytes on (a
// 64-byte USB packet less its two status bytes).
constexpr std::size_t AdapterBufferBytes = 62;

std::int64_t MonotonicNanos()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

timespec ToTimespec(std::int64_t nanos)
{
    return timespec{static_cast<time_t>(nanos / 1000000000LL), static_cast<long>(nanos % 1000000000LL)};
}

} // namespace

TDeviceRunner::TDeviceRunner(TBootDevice& device, const TSerialLine& line, TTrace& trace, TLineTiming& timing,
                             bool pace, long adapterLatencyMs, int adapterEventChar, long timeoutS,
                             TLineNoise& toDevice, TLineNoise& toHost)
    : Device_(device), Line_(line), Trace_(trace), Timing_(timing), Pace_(pace),
      AdapterLatency_(adapterLatencyMs * 1000000LL), AdapterEventChar_(adapterEventChar), TimeoutS_(timeoutS),
      ToDevice_(toDevice), ToHost_(toHost), Start_(MonotonicNanos()),
      Timer_(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC))
{
}

TDeviceRunner::TNanos TDeviceRunner::Now() const
{
    return MonotonicNanos() - Start_;
}

TRunEnd TDeviceRunner::Run(const volatile std::sig_atomic_t& stop)
{
    const TNanos giveUpAt = TimeoutS_ > 0 ? TimeoutS_ * 1000000000LL : NoTime;
    const TNanos started = Now();
    Device_.Start(DeviceTime(started));
    QueueOutput(started);
    for (;;) {
        if (stop)
            return TRunEnd::Interrupted;
        const TNanos now = Now();
        RunDue(now);
        if (!WriteDue(now))
            return TRunEnd::LineFailed;
        if (Device_.Finished() && ToSend_.empty() && Reached(now))
            return TRunEnd::Finished;
        if (Gone(now))
            return TRunEnd::Vanished;
        if (now >= giveUpAt)
            return TRunEnd::TimedOut;
        TWake wake = NextWake(now, giveUpAt);
        wake.Loose = std::min(wake.Loose, FlushTrace(now));
        const bool lineStirred = Wait(now, wake);
        const TNanos woke = Now();
        if (lineStirred && Listening(woke) && !ReadAvailable(woke))
            return TRunEnd::LineFailed;
    }
}

TDeviceRunner::TNanos TDeviceRunner::DeviceDeadline() const
{
    const TSimTime deadline = Device_.NextDeadline();
    return deadline == NoDeadline ? NoTime : deadline * 1000;
}

TDeviceRunner::TNanos TDeviceRunner::Paced(TNanos cause, TNanos& lineFree) const
{
    if (!Pace_)
        return cause;
    lineFree = std::max(cause, lineFree) + ByteNanos;
    return lineFree;
}

bool TDeviceRunner::ReadAvailable(TNanos now)
{
    // Taken as arriving when read, never sooner: a host times its commands'
    // answers from when it wrote them, and a line only ever delays.
    const TNanos arrived = now;
    std::uint8_t buffer[4096];
    for (;;) {
        const ssize_t n = ::read(Line_.Device.Get(), buffer, sizeof buffer);
        if (n > 0) {
            if (Timing_.Active())
                Timing_.Read(TLineTiming::Now(), static_cast<std::size_t>(n));
            HostGone_ = false;
            for (ssize_t i = 0; i < n; ++i) {
                const std::uint8_t garbled = ToDevice_.Cross(buffer[i]);
                Received_.push_back({Paced(arrived, RxLineFree_), garbled, buffer[i], nullptr, TOutputKind::Answer});
            }
            // A short read took all there was; more wakes the next wait.
            if (static_cast<std::size_t>(n) < sizeof buffer)
                return true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        if (n == 0 || errno == EIO) {
            // Nobody on the far end (yet): wait for one rather than give up.
            HostGone_ = true;
            return true;
        }
        return false;
    }
}

bool TDeviceRunner::MayRunAhead(TNanos at) const
{
    // A host byte read later is due at least a byte time after the last
    // one read; the trace keeps the order of the times; and the device's
    // end, vanishing or deafness waits for the clock.
    return Pace_ && at <= RxLineFree_ && (ToSend_.empty() || ToSend_.front().Due >= at) && Device_.Listening() &&
           !Device_.Finished() && !Device_.Vanished();
}

void TDeviceRunner::RunDue(TNanos now)
{
    // Received bytes and the device's own deadlines in the order of their
    // times, each acted on at its time, not at now.
    for (;;) {
        const TNanos arrival = Received_.empty() ? NoTime : Received_.front().Due;
        const TNanos deadline = DeviceDeadline();
        const TNanos next = std::min(arrival, deadline);
        if (next > now && !MayRunAhead(next))
            return;
        RunUpTo_ = std::max(RunUpTo_, next);
        if (arrival <= deadline) {
            TakeReceived(arrival);
        } else {
            Device_.Poll(DeviceTime(deadline));
        }
        QueueOutput(next);
    }
}

void TDeviceRunner::TakeReceived(TNanos arrival)
{
    const TTimedByte b = Received_.front();
    Received_.pop_front();
    if (b.Byte != b.Sent)
        Trace_.Note(DeviceTime(arrival),
                    "received " + DescribeByte(b.Byte) + ": garbled on the line from " + DescribeByte(b.Sent), false);
    Device_.Receive(b.Byte, DeviceTime(arrival));
}

void TDeviceRunner::QueueOutput(TNanos cause)
{
    // Garbled once, as it is made: a write that has to wait does not draw again.
    for (const TDeviceOutput& out : Device_.TakeOutput())
        ToSend_.push_back({Paced(cause, TxLineFree_), ToHost_.Cross(out.Byte), out.Byte, out.Why, out.Kind});
}

bool TDeviceRunner::WriteDue(TNanos now)
{
    while (!ToSend_.empty()) {
        if (ReleasedLeft_ == 0) {
            const TNanos release = ReleaseTime();
            if (release > now)
                return true;
            ReleasedAt_ = release;
            ReleasedLeft_ = HeldUntil(release);
        }
        const TTimedByte b = ToSend_.front();
        if (b.Kind == TOutputKind::Announce)
            DiscardUnreadByHost(Line_);  // an announce nobody has read is lost, as on a real line
        const TLineTiming::TRawTime writing = Timing_.Active() ? TLineTiming::Now() : 0;
        const ssize_t n = ::write(Line_.Device.Get(), &b.Byte, 1);
        if (n == 1 && Timing_.Active())
            Timing_.Wrote(writing, b.Byte);
        if (n < 0 && errno == EINTR)
            continue;
        const bool full = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        if (full && b.Kind != TOutputKind::Repeat) {
            WriteBlocked_ = true;
            return true;
        }
        WriteBlocked_ = false;
        ToSend_.pop_front();
        --ReleasedLeft_;
        if (full) {
            // A wire does not wait for a reader: the byte is gone. Noted once a run of them.
            if (!LosingRepeats_)
                Trace_.Note(DeviceTime(now), "the line is full: repeated " + DescribeByte(b.Sent) + " lost", false);
            LosingRepeats_ = true;
            continue;
        }
        LosingRepeats_ = false;
        // Paced, a byte is stamped with its line time, as the host's bytes are.
        const TSimTime at = DeviceTime(Pace_ ? b.Due : now);
        if (n == 1) {
            Trace_.ByteSent(at, b.Sent, b.Why);
            if (b.Byte != b.Sent)
                Trace_.Note(at, "sent " + DescribeByte(b.Sent) + ": garbled on the line into " + DescribeByte(b.Byte),
                            false);
        } else if (errno == EIO) {
            Trace_.Note(at, "lost " + DescribeByte(b.Sent) + ": nobody on the line", false);
        } else {
            return false;
        }
    }
    return true;
}

std::size_t TDeviceRunner::EarlyReleaseIndex() const
{
    // The byte whose coming in lets the adapter's bytes go before its timer
    // runs out: its event character, or the one that fills its buffer.
    // ToSend_.size() when none of the bytes to send is either.
    const std::size_t held = std::min(ToSend_.size(), AdapterBufferBytes);
    for (std::size_t i = 0; i < held; ++i) {
        if (ToSend_[i].Byte == AdapterEventChar_)
            return i;
    }
    return held == AdapterBufferBytes ? held - 1 : ToSend_.size();
}

TDeviceRunner::TNanos TDeviceRunner::ReleaseTime() const
{
    // Without an adapter a byte goes when it is due. An adapter holds bytes
    // from the first one it gets (not before it let the last ones go) until
    // its latency timer runs out, its buffer is full or its event character
    // comes in.
    const TNanos heldSince = std::max(ToSend_.front().Due, ReleasedAt_);
    TNanos release = heldSince + AdapterLatency_;
    const std::size_t early = AdapterLatency_ > 0 ? EarlyReleaseIndex() : ToSend_.size();
    if (early < ToSend_.size())
        release = std::min(release, std::max(ToSend_[early].Due, heldSince));
    return release;
}

std::size_t TDeviceRunner::HeldUntil(TNanos release) const
{
    // The bytes due by then, as many as the adapter holds: they go together.
    // Those after its event character start a hold of their own.
    const std::size_t most = AdapterLatency_ > 0 ? EarlyReleaseIndex() + 1 : ToSend_.size();
    std::size_t count = 0;
    while (count < ToSend_.size() && count < most && ToSend_[count].Due <= release)
        ++count;
    return count;
}

TDeviceRunner::TNanos TDeviceRunner::NextSend(TNanos now) const
{
    return ReleasedLeft_ > 0 ? now : ReleaseTime();
}

bool TDeviceRunner::Gone(TNanos now) const
{
    return Device_.Vanished() && ToSend_.empty() && Reached(now) && HostHasRead(Line_);
}

TDeviceRunner::TNanos TDeviceRunner::FlushTrace(TNanos now)
{
    if (!Trace_.Pending()) {
        TraceSince_ = NoTime;
        return NoTime;
    }
    if (TraceSince_ == NoTime)
        TraceSince_ = now;
    if (now - TraceSince_ < TraceLatencyNanos / 2)
        return TraceSince_ + TraceLatencyNanos;
    Trace_.Flush();
    TraceSince_ = NoTime;
    return NoTime;
}

TDeviceRunner::TWake TDeviceRunner::NextWake(TNanos now, TNanos giveUpAt) const
{
    TNanos exact = DeviceDeadline();
    if (!Received_.empty())
        exact = std::min(exact, Received_.front().Due);
    if (!ToSend_.empty() && !WriteBlocked_)
        exact = std::min(exact, NextSend(now));
    if (!Reached(now) && (Device_.Finished() || Device_.Vanished() || !Device_.Listening()))
        exact = std::min(exact, RunUpTo_);
    TNanos loose = std::min(giveUpAt, now + LongestWaitNanos);
    if (HostGone_)
        loose = std::min(loose, now + HangupRetryNanos);
    if (Device_.Vanished() && ToSend_.empty())
        loose = std::min(loose, now + DrainRetryNanos);
    return {exact, loose};
}

// True when the line may have something to read: it stirred, or was not watched.
bool TDeviceRunner::Wait(TNanos now, TWake wake)
{
    const short events = (Listening(now) ? POLLIN : 0) | (WriteBlocked_ ? POLLOUT : 0);
    pollfd fds[2] = {{Line_.Device.Get(), events, 0}, {Timer_.Get(), POLLIN, 0}};
    // A hung-up line polls ready at once, and so may one we do not read:
    // then only the timer is waited for.
    const bool watchLine = !HostGone_ && events != 0;
    pollfd* wanted = watchLine ? &fds[0] : &fds[1];
    const nfds_t count = watchLine ? 2 : 1;
    if (!Timer_.Valid() || wake.Loose < wake.Exact) {
        // Without a timerfd, or with nothing due first: a relative time-out,
        // as exact as the kernel's slack.
        const timespec span = ToTimespec(std::max<TNanos>(std::min(wake.Loose, wake.Exact) - now, 0));
        if (!watchLine)
            ::nanosleep(&span, nullptr);
        else
            ::ppoll(&fds[0], 1, &span, nullptr);
        return !watchLine || fds[0].revents != 0;
    }
    // The deadline is absolute, so the time spent since now is not added to
    // it. Setting it clears an expiry of the last one, which is never read:
    // the timer is only waited on right after it was set.
    itimerspec at{};
    at.it_value = ToTimespec(Start_ + std::max<TNanos>(wake.Exact, 0));
    ::timerfd_settime(Timer_.Get(), TFD_TIMER_ABSTIME, &at, nullptr);
    if (::ppoll(wanted, count, nullptr, nullptr) < 0)
        return true;  // a signal: look at everything
    return !watchLine || fds[0].revents != 0;
}
