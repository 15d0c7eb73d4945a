#include "Pty.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

TFd& TFd::operator=(TFd&& other) noexcept
{
    if (this != &other)
        Reset(other.Release());
    return *this;
}

int TFd::Release()
{
    const int fd = Fd_;
    Fd_ = -1;
    return fd;
}

void TFd::Reset(int fd)
{
    if (Fd_ >= 0)
        ::close(Fd_);
    Fd_ = fd;
}

namespace {

std::string SystemError(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

bool MakeRaw(int fd, bool setSpeed)
{
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        return false;
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (setSpeed) {
        ::cfsetispeed(&tio, B38400);
        ::cfsetospeed(&tio, B38400);
    }
    // TCSANOW: a flushing variant would throw away bytes already on the way.
    return ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

bool MakeNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

} // namespace

bool OpenPtyLine(TSerialLine& line, std::string& error)
{
    TFd master(::posix_openpt(O_RDWR | O_NOCTTY));
    if (!master.Valid())
        return error = SystemError("posix_openpt"), false;
    if (::grantpt(master.Get()) != 0 || ::unlockpt(master.Get()) != 0)
        return error = SystemError("grantpt/unlockpt"), false;
    const char* name = ::ptsname(master.Get());
    if (!name)
        return error = SystemError("ptsname"), false;
    std::string path = name;
    // Holding the slave open keeps the master from seeing EIO/POLLHUP while
    // no host has the port open.
    TFd slave(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
    if (!slave.Valid())
        return error = SystemError("open " + path), false;
    // The line discipline lives on the slave: without raw mode it would echo
    // and translate the host's bytes.
    if (!MakeRaw(slave.Get(), false))
        return error = SystemError("raw mode on " + path), false;
    if (!MakeNonBlocking(master.Get()))
        return error = SystemError("O_NONBLOCK"), false;
    line.Device = std::move(master);
    line.HostSideHeld = std::move(slave);
    line.HostPath = path;
    return true;
}

bool OpenTtyLine(const std::string& path, TSerialLine& line, std::string& error)
{
    TFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
    if (!fd.Valid())
        return error = SystemError("open " + path), false;
    if (!MakeRaw(fd.Get(), true))
        return error = SystemError("raw mode on " + path), false;
    line.Device = std::move(fd);
    line.HostSideHeld.Reset();
    line.HostPath = path;
    return true;
}

void DiscardUnreadByHost(const TSerialLine& line)
{
    if (line.HostSideHeld.Valid())
        ::tcflush(line.HostSideHeld.Get(), TCIFLUSH);
}

bool HostHasRead(const TSerialLine& line)
{
    if (!line.HostSideHeld.Valid())
        return true;
    // poll, unlike FIONREAD, first moves what the master wrote into the
    // host's input queue, so a byte just written is not missed.
    pollfd unread{line.HostSideHeld.Get(), POLLIN, 0};
    return ::poll(&unread, 1, 0) == 0;
}

void CloseLine(TSerialLine& line)
{
    // Closing the master hangs up every open copy of the host's end, ours included;
    // ours goes too, so nothing is left of the line.
    line.HostSideHeld.Reset();
    line.Device.Reset();
}

TLink::~TLink()
{
    Remove();
}

bool TLink::Create(const std::string& target, const std::string& path, std::string& error)
{
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode))
        return error = path + " exists and is not a symbolic link", false;
    // Made under a temporary name and renamed over the old link, so a host
    // never finds the path missing or half made.
    const std::string temporary = path + ".bootsim-" + std::to_string(::getpid());
    ::unlink(temporary.c_str());
    if (::symlink(target.c_str(), temporary.c_str()) != 0)
        return error = SystemError("symlink " + temporary), false;
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        error = SystemError("rename to " + path);
        ::unlink(temporary.c_str());
        return false;
    }
    Target_ = target;
    Path_ = path;
    return true;
}

void TLink::Remove()
{
    if (Path_.empty())
        return;
    char buffer[4096];
    const ssize_t length = ::readlink(Path_.c_str(), buffer, sizeof buffer - 1);
    if (length >= 0 && std::string(buffer, static_cast<std::size_t>(length)) == Target_)
        ::unlink(Path_.c_str());
    Path_.clear();
}
