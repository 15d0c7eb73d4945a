// A host that answers each of the device's bytes at once: the yardstick of
// the upload benchmark. Uploads a 16128-byte image over the device's link,
// every block, and prints the seconds from the device's first 'P' to its own
// second 'E', by its own clock.
//   answer_at_once LINK IMAGE
// Exits 0 after a complete upload, 1 when the device stops answering or
// answers out of turn.

#include "AtOnceExchange.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

constexpr int ReplyTimeoutMs = 10000;

// The device's link as a descriptor, with the time programming started.
class TDescriptorLine {
public:
    explicit TDescriptorLine(int fd) : Fd_(fd) {}

    int Reply()
    {
        pollfd p{Fd_, POLLIN, 0};
        if (::poll(&p, 1, ReplyTimeoutMs) <= 0)
            return AtOnceExchange::NoReply;
        std::uint8_t byte = 0;
        return ::read(Fd_, &byte, 1) == 1 ? byte : AtOnceExchange::NoReply;
    }

    bool Send(std::uint8_t byte) { return SendFrame(&byte, 1); }

    bool SendFrame(const std::uint8_t* bytes, std::size_t count)
    {
        while (count > 0) {
            const ssize_t n = ::write(Fd_, bytes, count);
            if (n <= 0)
                return false;
            bytes += n;
            count -= static_cast<std::size_t>(n);
        }
        return true;
    }

    void ProgrammingStarts() { Started = TClock::now(); }

    TClock::time_point Started;

private:
    int Fd_;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: answer_at_once LINK IMAGE\n");
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    const std::vector<std::uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const int fd = ::open(argv[1], O_RDWR | O_NOCTTY);
    if (fd < 0 || image.size() < AtOnceExchange::BlockSize) {
        std::perror("answer_at_once");
        return 1;
    }
    termios tio{};
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(fd, TCSANOW, &tio);
    TDescriptorLine line(fd);
    const bool done = AtOnceExchange::Upload(line, image, "answer_at_once");
    if (done) {
        const std::chrono::duration<double> spent = TClock::now() - line.Started;
        std::printf("%.3f\n", spent.count());
    }
    ::close(fd);
    return done ? 0 : 1;
}
