// A host that answers each of the device's bytes at once: the yardstick of
// the upload benchmark. Uploads a 16128-byte image over the device's link,
// every block, and prints the seconds from the device's first 'P' to its own
// second 'E', by its own clock.
//   answer_at_once LINK IMAGE
// Exits 0 after a complete upload, 1 when the device stops answering or
// answers out of turn.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

constexpr std::size_t BlockSize = 16;
constexpr int ReplyTimeoutMs = 10000;
constexpr int NoReply = -1;
constexpr int MaxResends = 20;

int ReadByte(int fd)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ReplyTimeoutMs) <= 0)
        return NoReply;
    std::uint8_t byte = 0;
    return ::read(fd, &byte, 1) == 1 ? byte : NoReply;
}

bool WriteAll(int fd, const std::uint8_t* bytes, std::size_t count)
{
    while (count > 0) {
        const ssize_t n = ::write(fd, bytes, count);
        if (n <= 0)
            return false;
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

bool Send(int fd, char byte)
{
    const std::uint8_t b = static_cast<std::uint8_t>(byte);
    return WriteAll(fd, &b, 1);
}

// Sends command and skips announces until the device's answer.
bool Command(int fd, char command, char answer, int announce)
{
    if (!Send(fd, command))
        return false;
    int reply = ReadByte(fd);
    while (reply == announce)
        reply = ReadByte(fd);
    if (reply != answer)
        std::fprintf(stderr, "answer_at_once: '%c' got %d, not '%c'\n", command, reply, answer);
    return reply == answer;
}

bool SendBlock(int fd, const std::uint8_t* data)
{
    std::uint8_t frame[BlockSize + 2];
    frame[0] = ';';
    unsigned sum = 0;
    for (std::size_t i = 0; i < BlockSize; ++i) {
        frame[1 + i] = data[i];
        sum += data[i];
    }
    frame[BlockSize + 1] = static_cast<std::uint8_t>(sum);
    for (int attempt = 0; attempt < MaxResends; ++attempt) {
        if (!WriteAll(fd, frame, sizeof frame))
            return false;
        const int reply = ReadByte(fd);
        if (reply == 'N')
            return true;
        if (reply != 'X') {
            std::fprintf(stderr, "answer_at_once: a frame got %d\n", reply);
            return false;
        }
    }
    return false;
}

bool Upload(int fd, const std::vector<std::uint8_t>& image)
{
    const int announce = ReadByte(fd);
    if (announce == NoReply || !Command(fd, 'Y', 'O', announce) || !Command(fd, 'D', 'D', announce) ||
        !Command(fd, 'P', 'P', announce))
        return false;
    const auto start = TClock::now();
    if (ReadByte(fd) == NoReply || ReadByte(fd) == NoReply)  // the page size, not needed here
        return false;
    for (std::size_t at = 0; at + BlockSize <= image.size(); at += BlockSize)
        if (!SendBlock(fd, &image[at]))
            return false;
    if (!Send(fd, 'E') || !Send(fd, 'E'))
        return false;
    const std::chrono::duration<double> spent = TClock::now() - start;
    std::printf("%.3f\n", spent.count());
    return true;
}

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
    if (fd < 0 || image.size() < BlockSize) {
        std::perror("answer_at_once");
        return 1;
    }
    termios tio{};
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(fd, TCSANOW, &tio);
    const bool done = Upload(fd, image);
    ::close(fd);
    return done ? 0 : 1;
}
