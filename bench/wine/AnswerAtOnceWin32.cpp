// The host that answers each of the device's bytes at once, as a plain
// Win32 console program on COM1: no window, no timer, a blocking one-byte
// ReadFile and the same frame's WriteFile as the exe. Under Wine it shows
// what Wine's serial path costs a block on its own, set against the native
// answer_at_once on the same kind of line. With BOOTLOAD_TIMING it keeps the
// exe's timing record (each read and write), so the two join the same way.
//   AnswerAtOnceWin32.exe IMAGE
// Exits 0 after a complete upload, 1 when the device stops answering or
// answers out of turn.

#include "Comm.h"
#include "TimedLink.h"
#include "Timing.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr size_t BlockSize = 16;
constexpr uint32_t ReplyTimeoutMs = 10000;
constexpr int NoReply = -1;
constexpr int MaxResends = 20;

// The port's calls as the session makes them, through the timing record.
class TPortLink : public TDeviceLink {
public:
    explicit TPortLink(TComHandle port) : Port_(port) {}
    int32_t InputCount() override { return Comm::InputCount(Port_); }
    bool ReadByte(uint8_t& byte) override { return Comm::ReadByte(Port_, byte); }
    void WriteByte(uint8_t byte) override { Comm::WriteByte(Port_, byte); }
    void WriteFrame(const TBlockFrame& frame) override { Comm::WriteBytes(Port_, frame.data(), BlockFrameSize); }

private:
    TComHandle Port_;
};

int ReadReply(TDeviceLink& link)
{
    uint8_t byte = 0;
    return link.ReadByte(byte) ? byte : NoReply;
}

bool Command(TDeviceLink& link, char command, char answer, int announce)
{
    link.WriteByte(static_cast<uint8_t>(command));
    int reply = ReadReply(link);
    while (reply == announce)
        reply = ReadReply(link);
    if (reply != answer)
        std::fprintf(stderr, "AnswerAtOnceWin32: '%c' got %d, not '%c'\n", command, reply, answer);
    return reply == answer;
}

bool SendBlock(TDeviceLink& link, const uint8_t* data)
{
    TBlockFrame frame{};
    frame[0] = ';';
    unsigned sum = 0;
    for (size_t i = 0; i < BlockSize; ++i) {
        frame[1 + i] = data[i];
        sum += data[i];
    }
    frame[BlockSize + 1] = static_cast<uint8_t>(sum);
    for (int attempt = 0; attempt < MaxResends; ++attempt) {
        link.WriteFrame(frame);
        const int reply = ReadReply(link);
        if (reply == 'N')
            return true;
        if (reply != 'X') {
            std::fprintf(stderr, "AnswerAtOnceWin32: a frame got %d\n", reply);
            return false;
        }
    }
    return false;
}

bool Upload(TDeviceLink& link, const std::vector<uint8_t>& image)
{
    const int announce = ReadReply(link);
    if (announce == NoReply || !Command(link, 'Y', 'O', announce) || !Command(link, 'D', 'D', announce) ||
        !Command(link, 'P', 'P', announce))
        return false;
    if (ReadReply(link) == NoReply || ReadReply(link) == NoReply)  // the page size, not needed here
        return false;
    for (size_t at = 0; at + BlockSize <= image.size(); at += BlockSize)
        if (!SendBlock(link, &image[at]))
            return false;
    link.WriteByte('E');
    link.WriteByte('E');
    return true;
}

bool ReadImage(const char* path, std::vector<uint8_t>& image)
{
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr)
        return false;
    uint8_t buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        image.insert(image.end(), buffer, buffer + n);
    std::fclose(file);
    return image.size() >= BlockSize;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<uint8_t> image;
    if (argc != 2 || !ReadImage(argv[1], image)) {
        std::fprintf(stderr, "usage: AnswerAtOnceWin32.exe IMAGE (a flash image of 16 bytes or more)\n");
        return 2;
    }
    const TComHandle port = Comm::Open("\\\\.\\COM1");
    if (port == InvalidComHandle) {
        std::fprintf(stderr, "AnswerAtOnceWin32: COM1 does not open\n");
        return 1;
    }
    TCommTimeouts timeouts = {};
    timeouts.ReadTotalTimeoutConstant = ReplyTimeoutMs;
    Comm::SetTimeouts(port, timeouts);
    Comm::SetLine(port, "38400,N,8,1");
    TPortLink portLink(port);
    TTimedLink timedLink(portLink);
    Timing::StartFromEnvironment();
    TDeviceLink& link = Timing::Recording() ? static_cast<TDeviceLink&>(timedLink) : portLink;
    const bool done = Upload(link, image);
    Comm::Close(port);
    std::string error;
    if (!Timing::Finish(error))
        std::fprintf(stderr, "AnswerAtOnceWin32: the timing record %s\n", error.c_str());
    return done ? 0 : 1;
}
