#pragma once

#include <string>

// An owned file descriptor.
class TFd {
public:
    TFd() = default;
    explicit TFd(int fd) : Fd_(fd) {}
    ~TFd() { Reset(); }
    TFd(TFd&& other) noexcept : Fd_(other.Release()) {}
    TFd& operator=(TFd&& other) noexcept;
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;

    int Get() const { return Fd_; }
    bool Valid() const { return Fd_ >= 0; }
    int Release();
    void Reset(int fd = -1);

private:
    int Fd_ = -1;
};

// The device's end of the serial line, and what it holds open so the line
// survives a host that opens and closes its port between sessions.
struct TSerialLine {
    TFd Device;            // the device reads and writes here
    TFd HostSideHeld;      // the host's end of our own pty, kept open; invalid with --tty
    std::string HostPath;  // what the host opens; with --tty the device's own end
};

// A fresh pty pair in raw mode; the host gets the slave.
bool OpenPtyLine(TSerialLine& line, std::string& error);
// An existing tty (a real port or one end of a socat pair), raw, 38400 8N1.
bool OpenTtyLine(const std::string& path, TSerialLine& line, std::string& error);
// Drops what the host has not read yet; only possible on our own pty.
void DiscardUnreadByHost(const TSerialLine& line);
// True when nothing we sent waits for the host any more; with --tty, always.
bool HostHasRead(const TSerialLine& line);
// Takes the device off the line as an unplugged adapter goes: on our own
// pty the host's end hangs up (reads end, writes fail, poll says POLLHUP).
void CloseLine(TSerialLine& line);

// A symbolic link to the host's end that is removed again when it goes,
// unless someone has pointed it elsewhere meanwhile.
class TLink {
public:
    TLink() = default;
    ~TLink();
    TLink(const TLink&) = delete;
    TLink& operator=(const TLink&) = delete;

    // Replaces an existing link (left behind by an earlier run); refuses to
    // replace anything that is not a link.
    bool Create(const std::string& target, const std::string& path, std::string& error);
    void Remove();

private:
    std::string Target_;
    std::string Path_;
};
