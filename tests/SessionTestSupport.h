#pragma once

// An upload window driven in process: a scripted device on a fake port, and
// firmware whose blocks say which block they are.

#include "DeviceLink.h"
#include "BootSession.h"
#include "ContainerTestSupport.h"
#include "UploadHEX.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The device's end of the line. The device sends its replies one at a
// time, as a bootloader does: the next arrives on the session's next look
// at the port, not on the look right after it read one, before it answers
// ('P' arrives with its two page-size bytes). Bytes queued with
// DeviceQueues wait in the port together, as after a slow start. What the
// session writes is kept as a log: a byte as its character, a frame as
// "[hh]" with its first data byte in hex.
class TScriptedPort : public TDeviceLink {
public:
    std::deque<uint8_t> Incoming;  // arrived, waiting in the port
    std::deque<std::string> Replies;  // still to come, one at a time
    std::string Log;
    std::vector<TBlockFrame> Frames;
    bool ChecksumsRight = true;
    int64_t Clock = 0;  // microseconds
    bool JustRead = false;  // the last call read a byte: the session now looks before it answers

    void DeviceSends(const std::string& bytes)
    {
        for (size_t i = 0; i < bytes.size(); ++i) {
            const size_t length = bytes[i] == 'P' ? std::min<size_t>(3, bytes.size() - i) : 1;
            Replies.push_back(bytes.substr(i, length));
            i += length - 1;
        }
    }
    void DeviceQueues(const std::string& bytes) { Incoming.insert(Incoming.end(), bytes.begin(), bytes.end()); }
    size_t Unread() const
    {
        size_t count = Incoming.size();
        for (const std::string& reply : Replies)
            count += reply.size();
        return count;
    }

    int32_t InputCount() override
    {
        const bool justRead = JustRead;
        JustRead = false;
        if (Incoming.empty() && !Replies.empty() && !justRead) {
            DeviceQueues(Replies.front());
            Replies.pop_front();
        }
        return static_cast<int32_t>(Incoming.size());
    }
    bool ReadByte(uint8_t& byte) override
    {
        if (Incoming.empty())
            return false;
        byte = Incoming.front();
        Incoming.pop_front();
        JustRead = true;
        return true;
    }
    // Every look at the clock finds it 10 ms later: a reply arrives long
    // after the command before it could cross the line. Bytes queued with
    // DeviceQueues were in the port before the session's next command.
    int64_t ClockMicros() override
    {
        JustRead = false;
        return Clock += 10000;
    }
    void WriteByte(uint8_t byte) override
    {
        JustRead = false;
        Log += static_cast<char>(byte);
    }
    void WriteFrame(const TBlockFrame& frame) override
    {
        JustRead = false;
        Frames.push_back(frame);
        char text[8];
        std::snprintf(text, sizeof text, "[%02x]", frame[1]);
        Log += text;
        ChecksumsRight = ChecksumsRight && frame[0] == ';' &&
                         frame[17] == static_cast<uint8_t>(BlockChecksum(frame.data() + 1, 16));
    }
};

// Intel HEX text with one 16-byte data record per listed block, each byte
// the block's number modulo 254, plus one (so the pair swap leaves it
// unchanged and no programmed block reads as erased).
inline std::string HexWithBlocks(const std::vector<int>& blocks)
{
    std::string text;
    for (int block : blocks) {
        const int address = block * 16;
        const int value = block % 254 + 1;  // never 0xFF, which would read as erased
        const int sum = 16 + (address >> 8) + (address & 0xFF) + 16 * value;
        char field[16];
        std::snprintf(field, sizeof field, ":10%04X00", address);
        text += field;
        for (int i = 0; i < 16; ++i) {
            std::snprintf(field, sizeof field, "%02X", value);
            text += field;
        }
        std::snprintf(field, sizeof field, "%02X\n", (0x100 - sum % 256) % 256);
        text += field;
    }
    return text + ":00000001FF\n";
}

inline std::vector<int> BlockRange(int first, int count)
{
    std::vector<int> blocks;
    for (int n = first; n < first + count; ++n)
        blocks.push_back(n);
    return blocks;
}

// A fresh upload window over a container, as the click handler sets it up.
struct TSessionRig {
    explicit TSessionRig(const std::string& hexText, char variant = '1')
        : TSessionRig(MakeContainer(hexText, "200822", variant), variant)
    {
    }

    TSessionRig(std::vector<uint8_t> container, char variant)
        : Container(std::move(container)), Stream(Container.data(), Container.size())
    {
        Window = Application->NewForm<TUpload>(nullptr);
        Window->ResourceStream = &Stream;
        Window->VariantChar = variant;
        UsePort(Port);
    }

    // The session on another port, from its start.
    void UsePort(TDeviceLink& port) { Window->Session.Begin(&port, Window->ResourceStream, Window->VariantChar); }

    void Tick() { Window->Timer1Timer(Window->Timer1); }
    void Ticks(int n)
    {
        for (int i = 0; i < n; ++i)
            Tick();
    }
    // Ticks until the device's bytes are all taken.
    void Drain()
    {
        for (int guard = 0; guard < 100000 && Port.Unread() > 0; ++guard)
            Tick();
    }

    std::vector<uint8_t> Container;
    TByteStream Stream;
    TScriptedPort Port;
    std::unique_ptr<TUpload> Window;
};

// The image that the session sends for a container, as the window loads it.
inline std::vector<uint8_t> ImageOfContainer(const std::vector<uint8_t>& container)
{
    TByteStream stream(container.data(), container.size());
    THexFile hex;
    hex.AllocateImage(UploadImageSize);
    hex.LoadFromContainer(stream);
    return std::vector<uint8_t>(hex.Image, hex.Image + UploadImageSize);
}
