// The host that answers each of the device's bytes at once, as a plain
// Win32 console program on COM1: no window, no timer, a blocking one-byte
// ReadFile and the same frame's WriteFile as the exe. Under Wine it shows
// what Wine's serial path costs a block on its own, set against the native
// answer_at_once on the same kind of line. With BOOTLOAD_TIMING it keeps the
// exe's timing record (each read and write), so the two join the same way.
//   AnswerAtOnceWin32.exe IMAGE
// Exits 0 after a complete upload, 1 when the device stops answering or
// answers out of turn.

#include "AtOnceExchange.h"
#include "Comm.h"
#include "TimedLink.h"
#include "Timing.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr uint32_t ReplyTimeoutMs = 10000;

// The port's calls as the session makes them.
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

// The exchange's line over a link: through the timing record when it runs.
class TLinkLine {
public:
    explicit TLinkLine(TDeviceLink& link) : Link_(link) {}

    int Reply()
    {
        uint8_t byte = 0;
        return Link_.ReadByte(byte) ? byte : AtOnceExchange::NoReply;
    }

    bool Send(uint8_t byte)
    {
        Link_.WriteByte(byte);
        return true;
    }

    bool SendFrame(const uint8_t* bytes, size_t count)
    {
        TBlockFrame frame{};
        if (count != frame.size())
            return false;
        std::copy(bytes, bytes + count, frame.begin());
        Link_.WriteFrame(frame);
        return true;
    }

    void ProgrammingStarts() {}

private:
    TDeviceLink& Link_;
};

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
    return image.size() >= AtOnceExchange::BlockSize;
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
    TLinkLine line(link);
    const bool done = AtOnceExchange::Upload(line, image, "AnswerAtOnceWin32");
    Comm::Close(port);
    std::string error;
    if (!Timing::Finish(error))
        std::fprintf(stderr, "AnswerAtOnceWin32: the timing record %s\n", error.c_str());
    return done ? 0 : 1;
}
