#pragma once

// The exchange of a host that answers each of the device's bytes at once,
// the yardstick of the upload benchmarks, over any line: the native host
// on a descriptor and the plain Win32 host on a COM port. A line offers
//   int Reply()                                  the next byte, or NoReply after its time-out
//   bool Send(uint8_t byte)                      false when the write failed
//   bool SendFrame(const uint8_t* frame, size_t count)
//   void ProgrammingStarts()                     the device's 'P' has come
// Uploads an image of 16-byte blocks, every block; false when the device
// stops answering or answers out of turn (said on stderr, after `who`).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace AtOnceExchange {

constexpr std::size_t BlockSize = 16;
constexpr int NoReply = -1;
constexpr int MaxResends = 20;

// Sends command and skips announces until the device's answer.
template <class TLine>
bool Command(TLine& line, char command, char answer, int announce, const char* who)
{
    if (!line.Send(static_cast<std::uint8_t>(command)))
        return false;
    int reply = line.Reply();
    while (reply == announce)
        reply = line.Reply();
    if (reply != answer)
        std::fprintf(stderr, "%s: '%c' got %d, not '%c'\n", who, command, reply, answer);
    return reply == answer;
}

template <class TLine>
bool SendBlock(TLine& line, const std::uint8_t* data, const char* who)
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
        if (!line.SendFrame(frame, sizeof frame))
            return false;
        const int reply = line.Reply();
        if (reply == 'N')
            return true;
        if (reply != 'X') {
            std::fprintf(stderr, "%s: a frame got %d\n", who, reply);
            return false;
        }
    }
    return false;
}

template <class TLine>
bool Upload(TLine& line, const std::vector<std::uint8_t>& image, const char* who)
{
    const int announce = line.Reply();
    if (announce == NoReply || !Command(line, 'Y', 'O', announce, who) || !Command(line, 'D', 'D', announce, who) ||
        !Command(line, 'P', 'P', announce, who))
        return false;
    line.ProgrammingStarts();
    if (line.Reply() == NoReply || line.Reply() == NoReply)  // the page size, not needed here
        return false;
    for (std::size_t at = 0; at + BlockSize <= image.size(); at += BlockSize)
        if (!SendBlock(line, &image[at], who))
            return false;
    return line.Send('E') && line.Send('E');
}

}  // namespace AtOnceExchange
