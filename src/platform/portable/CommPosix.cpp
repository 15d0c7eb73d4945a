#include "Comm.h"

#include "CommDescriptor.h"
#include "MessageLoop.h"
#include "Prefix.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

// A Windows port handle stands for a terminal device opened here. Handles
// count up from 1 and are never reused in one process, so a call on a
// handle that has been closed (the program keeps the value after closing)
// finds nothing and does nothing. Only the GUI thread touches the ports.

namespace {

struct TOpenPort {
    int Fd = -1;
    TCommTimeouts Timeouts = {};  // all 0 at first, as a freshly opened Windows port reports them
    termios Saved = {};           // the device's own settings, put back at close
};

std::map<TComHandle, TOpenPort>& OpenPorts()
{
    static std::map<TComHandle, TOpenPort> ports;
    return ports;
}

TOpenPort* Find(TComHandle port)
{
    auto found = OpenPorts().find(port);
    return found == OpenPorts().end() ? nullptr : &found->second;
}

// "\\.\COMn" (n from 0 up); false for any other name.
bool ParseDevicePath(const char* devicePath, long& number)
{
    static const char Namespace[] = "\\\\.\\";
    const size_t namespaceLength = sizeof(Namespace) - 1;
    if (devicePath == nullptr || std::strncmp(devicePath, Namespace, namespaceLength) != 0)
        return false;
    const char* name = devicePath + namespaceLength;
    if (strncasecmp(name, "COM", 3) != 0)
        return false;
    const char* digits = name + 3;
    if (*digits < '0' || *digits > '9')
        return false;
    char* end = nullptr;
    errno = 0;
    number = std::strtol(digits, &end, 10);
    return errno == 0 && *end == '\0';
}

// Gives up a half-opened port: -1, with errno as the call that failed left
// it, for the message that says why the port did not open.
int GiveUp(int fd)
{
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
}

// Without sharing, as a Windows port opens: the lock keeps out a second
// open here (root included); TIOCEXCL keeps out other programs.
int OpenExclusive(const std::string& device)
{
    // O_NONBLOCK only so that a line without carrier does not hold up the open.
    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (!isatty(fd) || flock(fd, LOCK_EX | LOCK_NB) != 0 || ioctl(fd, TIOCEXCL) != 0)
        return GiveUp(fd);
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return GiveUp(fd);
    return fd;
}

bool LineSpeed(long baud, speed_t& speed)
{
    static const struct {
        long Baud;
        speed_t Speed;
    } Speeds[] = {{110, B110},     {300, B300},     {600, B600},       {1200, B1200},
                  {2400, B2400},   {4800, B4800},   {9600, B9600},     {19200, B19200},
                  {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400}};
    for (const auto& entry : Speeds)
        if (entry.Baud == baud) {
            speed = entry.Speed;
            return true;
        }
    return false;
}

// "baud,parity,data,stop" such as "38400,N,8,1" onto raw settings.
bool ApplyLineDefinition(const char* definition, termios& settings)
{
    char* end = nullptr;
    const long baud = std::strtol(definition, &end, 10);
    speed_t speed;
    if (end == definition || *end != ',' || !LineSpeed(baud, speed))
        return false;
    const char parity = end[1];
    if (end[2] != ',' || end[3] < '5' || end[3] > '8' || end[4] != ',')
        return false;
    const int dataBits = end[3] - '0';
    const char* stop = end + 5;
    if (std::strcmp(stop, "1") != 0 && std::strcmp(stop, "2") != 0)
        return false;

    cfmakeraw(&settings);
    settings.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cflag |= dataBits == 5 ? CS5 : dataBits == 6 ? CS6 : dataBits == 7 ? CS7 : CS8;
    switch (parity) {
    case 'N': case 'n': break;
    case 'E': case 'e': settings.c_cflag |= PARENB; break;
    case 'O': case 'o': settings.c_cflag |= PARENB | PARODD; break;
    default: return false;
    }
    if (*stop == '2')
        settings.c_cflag |= CSTOPB;
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    cfsetispeed(&settings, speed);
    cfsetospeed(&settings, speed);
    return true;
}

// How long a one-byte read may wait, as Windows reads its time-outs:
// all 0 waits for ever; MAXDWORD interval with zero totals returns at once.
int ReadWaitMs(const TCommTimeouts& timeouts)
{
    constexpr uint32_t MaxDword = 0xFFFFFFFFu;
    const uint64_t total = uint64_t(timeouts.ReadTotalTimeoutMultiplier) + timeouts.ReadTotalTimeoutConstant;
    if (total == 0)
        return timeouts.ReadIntervalTimeout == MaxDword ? 0 : -1;
    return total > uint64_t(INT_MAX) ? INT_MAX : static_cast<int>(total);
}

bool WaitReadable(int fd, int waitMs)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs < 0 ? 0 : waitMs);
    for (;;) {
        int remaining = -1;
        if (waitMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            remaining = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
        pollfd watch = {fd, POLLIN, 0};
        const int ready = poll(&watch, 1, remaining);
        if (ready > 0)
            return (watch.revents & POLLIN) != 0;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

void WriteAll(int fd, const uint8_t* bytes, size_t count)
{
    while (count > 0) {
        const ssize_t written = write(fd, bytes, count);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        bytes += written;
        count -= static_cast<size_t>(written);
    }
}

}  // namespace

namespace Comm {

// A failed open leaves errno saying why: ENOENT for a name that is no
// port's, as Windows finds no such file.
TComHandle Open(const char* devicePath)
{
    static TComHandle lastHandle = 0;
    // A Windows port name goes through the prefix's mapping; an absolute
    // POSIX path names its device itself.
    std::string device;
    long number = 0;
    if (devicePath != nullptr && devicePath[0] == '/') {
        device = devicePath;
    } else if (ParseDevicePath(devicePath, number)) {
        device = ComDevicePath(number);
    } else {
        errno = ENOENT;
        return InvalidComHandle;
    }
    TOpenPort port;
    port.Fd = OpenExclusive(device);
    if (port.Fd < 0)
        return InvalidComHandle;
    if (tcgetattr(port.Fd, &port.Saved) != 0) {
        GiveUp(port.Fd);
        return InvalidComHandle;
    }
    const TComHandle handle = ++lastHandle;
    OpenPorts()[handle] = port;
    MessageLoop::WatchInput(port.Fd);  // the session reacts as bytes arrive
    return handle;
}

void GetTimeouts(TComHandle port, TCommTimeouts& timeouts)
{
    if (const TOpenPort* open = Find(port))
        timeouts = open->Timeouts;
}

void SetTimeouts(TComHandle port, const TCommTimeouts& timeouts)
{
    if (TOpenPort* open = Find(port))
        open->Timeouts = timeouts;
}

void SetLine(TComHandle port, const char* definition)
{
    const TOpenPort* open = Find(port);
    termios settings;
    if (open == nullptr || definition == nullptr || tcgetattr(open->Fd, &settings) != 0)
        return;
    if (ApplyLineDefinition(definition, settings))
        tcsetattr(open->Fd, TCSANOW, &settings);
}

// The kernel keeps its own terminal buffers; there are no sizes to set.
void SetupQueues(TComHandle, uint32_t, uint32_t) {}

// A terminal has no event character: a USB adapter's driver here lowers
// its latency timer instead (bootload-uploader asks for it).
void SetEventChar(TComHandle, char) {}

// Nothing waits for port events; the session polls.
void SetEventMask(TComHandle, uint32_t) {}

// No read is ever pending here: aborting one and discarding the input are the same.
void PurgeInput(TComHandle port) { DiscardInput(port); }

void DiscardInput(TComHandle port)
{
    if (const TOpenPort* open = Find(port))
        tcflush(open->Fd, TCIFLUSH);
}

void Close(TComHandle port)
{
    const TOpenPort* open = Find(port);
    if (open == nullptr)
        return;
    MessageLoop::UnwatchInput(open->Fd);
    tcsetattr(open->Fd, TCSANOW, &open->Saved);
    ioctl(open->Fd, TIOCNXCL);
    close(open->Fd);  // also releases the lock
    OpenPorts().erase(port);
}

int32_t InputCount(TComHandle port)
{
    const TOpenPort* open = Find(port);
    int waiting = 0;
    if (open == nullptr || ioctl(open->Fd, FIONREAD, &waiting) != 0)
        return 0;
    return waiting;
}

bool ReadByte(TComHandle port, uint8_t& byte)
{
    const TOpenPort* open = Find(port);
    if (open == nullptr || !WaitReadable(open->Fd, ReadWaitMs(open->Timeouts)))
        return false;
    ssize_t read;
    do
        read = ::read(open->Fd, &byte, 1);
    while (read < 0 && errno == EINTR);
    return read == 1;
}

void WriteByte(TComHandle port, uint8_t byte) { WriteBytes(port, &byte, 1); }

int Descriptor(TComHandle port)
{
    const TOpenPort* open = Find(port);
    return open == nullptr ? -1 : open->Fd;
}

void WriteBytes(TComHandle port, const uint8_t* bytes, uint32_t count)
{
    if (const TOpenPort* open = Find(port))
        WriteAll(open->Fd, bytes, count);
}

}  // namespace Comm
