#include "DeviceRunner.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <time.h>
#include <unistd.h>

namespace {

// 10 bits a byte (start, 8 data, stop) at 38400 baud.
constexpr std::int64_t ByteNanos = 10LL * 1000000000LL / 38400;
// How often to look again at a line whose far end is closed.
constexpr std::int64_t HangupRetryNanos = 20000000;
constexpr std::int64_t NoTime = INT64_MAX;

} // namespace

TDeviceRunner::TDeviceRunner(TBootDevice& device, const TSerialLine& line, TTrace& trace, bool pace,
                             long timeoutS)
    : Device_(device), Line_(line), Trace_(trace), Pace_(pace), TimeoutS_(timeoutS), Start_(0)
{
    Start_ = Now();
}

TDeviceRunner::TNanos TDeviceRunner::Now() const
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count() - Start_;
}

TRunEnd TDeviceRunner::Run(const volatile std::sig_atomic_t& stop)
{
    const TNanos giveUpAt = TimeoutS_ > 0 ? TimeoutS_ * 1000000000LL : NoTime;
    Device_.Start(DeviceTime(Now()));
    for (;;) {
        if (stop)
            return TRunEnd::Interrupted;
        TNanos now = Now();
        DeliverArrived(now);
        Device_.Poll(DeviceTime(now));
        QueueOutput(now);
        if (!WriteDue(now))
            return TRunEnd::LineFailed;
        if (Device_.Finished() && ToSend_.empty())
            return TRunEnd::Finished;
        if (now >= giveUpAt)
            return TRunEnd::TimedOut;
        Wait(now, NextWake(now, giveUpAt));
        if (!ReadAvailable(Now()))
            return TRunEnd::LineFailed;
    }
}

TDeviceRunner::TNanos TDeviceRunner::Paced(TNanos now, TNanos& lineFree) const
{
    if (!Pace_)
        return now;
    lineFree = std::max(now, lineFree) + ByteNanos;
    return lineFree;
}

bool TDeviceRunner::ReadAvailable(TNanos now)
{
    std::uint8_t buffer[4096];
    for (;;) {
        const ssize_t n = ::read(Line_.Device.Get(), buffer, sizeof buffer);
        if (n > 0) {
            HostGone_ = false;
            for (ssize_t i = 0; i < n; ++i)
                Received_.push_back({Paced(now, RxLineFree_), buffer[i], nullptr, false});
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

void TDeviceRunner::DeliverArrived(TNanos now)
{
    while (!Received_.empty() && Received_.front().Due <= now) {
        const TTimedByte b = Received_.front();
        Received_.pop_front();
        Device_.Receive(b.Byte, DeviceTime(b.Due));
        // A frame's deadline is judged against the arrival time of its bytes.
        Device_.Poll(DeviceTime(b.Due));
    }
}

void TDeviceRunner::QueueOutput(TNanos now)
{
    for (const TDeviceOutput& out : Device_.TakeOutput())
        ToSend_.push_back({Paced(now, TxLineFree_), out.Byte, out.Why, out.Announce});
}

bool TDeviceRunner::WriteDue(TNanos now)
{
    while (!ToSend_.empty() && ToSend_.front().Due <= now) {
        const TTimedByte b = ToSend_.front();
        if (b.Announce)
            DiscardUnreadByHost(Line_);  // an announce nobody has read is lost, as on a real line
        const ssize_t n = ::write(Line_.Device.Get(), &b.Byte, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            WriteBlocked_ = true;
            return true;
        }
        WriteBlocked_ = false;
        ToSend_.pop_front();
        if (n == 1) {
            Trace_.ByteSent(DeviceTime(now), b.Byte, b.Why);
        } else if (errno == EIO) {
            Trace_.Note(DeviceTime(now), "lost " + DescribeByte(b.Byte) + ": nobody on the line", false);
        } else {
            return false;
        }
    }
    return true;
}

TDeviceRunner::TNanos TDeviceRunner::NextWake(TNanos now, TNanos giveUpAt) const
{
    TNanos next = giveUpAt;
    const TSimTime deviceNext = Device_.NextDeadline();
    if (deviceNext != NoDeadline)
        next = std::min(next, deviceNext * 1000);
    if (!Received_.empty())
        next = std::min(next, Received_.front().Due);
    if (!ToSend_.empty() && !WriteBlocked_)
        next = std::min(next, ToSend_.front().Due);
    if (HostGone_)
        next = std::min(next, now + HangupRetryNanos);
    return next;
}

void TDeviceRunner::Wait(TNanos now, TNanos until)
{
    // Wakes at least once a second so a signal or time-out is seen.
    const TNanos span = std::clamp<TNanos>(until - now, 0, 999999999LL);
    pollfd fd{Line_.Device.Get(), POLLIN, 0};
    if (WriteBlocked_)
        fd.events |= POLLOUT;
    if (HostGone_) {
        // A hung-up line polls ready at once; sleep instead of spinning.
        const timespec pause{0, static_cast<long>(span)};
        ::nanosleep(&pause, nullptr);
        return;
    }
    const timespec timeout{static_cast<time_t>(span / 1000000000LL), static_cast<long>(span % 1000000000LL)};
    ::ppoll(&fd, 1, &timeout, nullptr);
}
