#include "DescriptorLink.h"

#include "SessionLine.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// How long one wait lasts before the keys are looked at again; signals
// end it at once.
constexpr int WaitSliceMs = 50;

constexpr short HangUpEvents = POLLHUP | POLLERR | POLLNVAL;

bool IsHangUpError(int error) { return error == EIO || error == ENXIO || error == ENODEV; }

}  // namespace

TDescriptorLink::TDescriptorLink(int fd, TCancelKeys& keys) : Fd_(fd), SavedFlags_(fcntl(fd, F_GETFL)), Keys_(keys)
{
    if (SavedFlags_ >= 0)
        fcntl(Fd_, F_SETFL, SavedFlags_ | O_NONBLOCK);
}

TDescriptorLink::~TDescriptorLink()
{
    if (SavedFlags_ >= 0)
        fcntl(Fd_, F_SETFL, SavedFlags_);
}

int32_t TDescriptorLink::InputCount()
{
    if (!Usable())
        return 0;
    int waiting = 0;
    if (ioctl(Fd_, FIONREAD, &waiting) != 0) {
        PortError(errno);  // a port that cannot say what waits is gone
        return 0;
    }
    return waiting;
}

bool TDescriptorLink::ReadByte(uint8_t& byte)
{
    using TClock = std::chrono::steady_clock;
    const auto deadline = TClock::now() + std::chrono::milliseconds(SessionReadTimeoutMs);
    while (Fault_ == TLineFault::None) {
        const ssize_t count = read(Fd_, &byte, 1);
        if (count == 1)
            return true;
        if (count == 0 || (errno != EAGAIN && errno != EINTR)) {
            PortError(count == 0 ? EIO : errno);  // end of file on a terminal: hung up
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
        if (left.count() <= 0)
            return false;
        pollfd watch = {Fd_, POLLIN, 0};
        if (poll(&watch, 1, static_cast<int>(left.count())) > 0)
            CheckHangUp(watch.revents);
    }
    return false;
}

void TDescriptorLink::WriteByte(uint8_t byte) { Write(&byte, 1); }

void TDescriptorLink::WriteFrame(const TBlockFrame& frame) { Write(frame.data(), frame.size()); }

bool TDescriptorLink::Drain()
{
    int queued = 0;
    while (Fault_ == TLineFault::None && !OutputLeft_) {
        if (ioctl(Fd_, TIOCOUTQ, &queued) != 0) {
            PortError(errno);
            break;
        }
        if (queued == 0) {
            OutputLeft_ = true;
            break;
        }
        if (Keys_.CancelAsked()) {
            Fault_ = TLineFault::Cancelled;
            break;
        }
        pollfd watch[2] = {{Fd_, 0, 0}, {Keys_.KeysDescriptor(), POLLIN, 0}};
        if (poll(watch, 2, 1) > 0)
            CheckHangUp(watch[0].revents);
    }
    // The queue is empty; what the device's own buffer holds takes a few
    // byte times more. A line that hangs up now does so after every byte
    // left the port (a unit that restarts at its end bytes, bootsim exiting).
    while (Fault_ == TLineFault::None && tcdrain(Fd_) != 0) {
        if (errno != EINTR) {
            if (!IsHangUpError(errno))
                PortError(errno);
            break;
        }
        if (Keys_.CancelAsked())
            Fault_ = TLineFault::Cancelled;
    }
    return Fault_ == TLineFault::None;
}

void TDescriptorLink::DropOutput() { tcflush(Fd_, TCOFLUSH); }

void TDescriptorLink::Write(const uint8_t* bytes, size_t count)
{
    OutputLeft_ = false;
    while (count > 0 && Fault_ == TLineFault::None) {
        const ssize_t written = write(Fd_, bytes, count);
        if (written > 0) {
            bytes += written;
            count -= static_cast<size_t>(written);
        } else if (written < 0 && errno == EAGAIN) {
            WaitWritable();
        } else if (written < 0 && errno == EINTR) {
            if (Keys_.CancelAsked())
                Fault_ = TLineFault::Cancelled;
        } else {
            PortError(written < 0 ? errno : EIO);
        }
    }
    // Asked at once: a line that goes away next leaves no queue to ask about.
    int queued = 0;
    OutputLeft_ = Fault_ == TLineFault::None && ioctl(Fd_, TIOCOUTQ, &queued) == 0 && queued == 0;
}

// Until the port takes bytes again, the device goes away or the user cancels.
void TDescriptorLink::WaitWritable()
{
    while (Fault_ == TLineFault::None) {
        if (Keys_.CancelAsked()) {
            Fault_ = TLineFault::Cancelled;
            return;
        }
        pollfd watch[2] = {{Fd_, POLLOUT, 0}, {Keys_.KeysDescriptor(), POLLIN, 0}};
        if (poll(watch, 2, WaitSliceMs) > 0 && !CheckHangUp(watch[0].revents) && (watch[0].revents & POLLOUT))
            return;
    }
}

// A port that hung up is lost for good: looked at before each round's reads.
bool TDescriptorLink::Usable()
{
    if (Fault_ != TLineFault::None)
        return false;
    pollfd watch = {Fd_, 0, 0};
    if (poll(&watch, 1, 0) > 0)
        CheckHangUp(watch.revents);
    return Fault_ == TLineFault::None;
}

bool TDescriptorLink::CheckHangUp(short revents)
{
    if ((revents & HangUpEvents) == 0)
        return false;
    Fault_ = TLineFault::Lost;
    return true;
}

void TDescriptorLink::PortError(int error)
{
    Fault_ = IsHangUpError(error) ? TLineFault::Lost : TLineFault::Failed;
    FaultError_ = error;
}
