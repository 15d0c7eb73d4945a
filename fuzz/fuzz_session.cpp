// Runs upload sessions against two kinds of device. The first bytes choose
// the variant character and the image (how many blocks, which of them are
// gaps) and the kind:
//
// - a raw stream: the rest is what the device sends, page sizes included,
//   all of it waiting in the port at once;
// - a model bootloader that answers every command it hears, as the real one
//   counts: 'P' sets its block counter to 0, an accepted frame is programmed
//   at the counter. The rest of the input decides, reply by reply, whether it
//   rejects a frame and what else reaches the line around its reply
//   (announces queued at the start, an announce or noise before the reply,
//   repeats and stray letters behind it).
//
// With either device every frame the session writes must hold an image
// block below 1008, the block the session says it sends. With the model,
// whenever the session sends its end bytes the device's flash must hold the
// image in every block the session counted: host and device never count
// differently.

#include "BootSession.h"
#include "Desktop.h"
#include "SessionTestSupport.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace {

const char Variants[] = "0123B";

// The device's end; frames are checked as they are written.
class TCheckingPort : public TScriptedPort {
public:
    const TUpload* Window = nullptr;
    void WriteFrame(const TBlockFrame& frame) override
    {
        const int32_t block = Window->BlockIndex;
        if (block < 0 || block >= UploadImageBlocks)
            __builtin_trap();
        if (std::memcmp(frame.data() + 1, Window->FlashImage.Image + block * UploadBlockSize, UploadBlockSize) != 0)
            __builtin_trap();
        if (frame[0] != FrameLead || frame[17] != (BlockChecksum(frame.data() + 1, UploadBlockSize) & 0xFF))
            __builtin_trap();
    }
    void WriteByte(uint8_t) override {}
};

// A bootloader that answers every command it receives, each reply landing
// in the port at once, with what the input adds around it.
class TModelDevice : public TCheckingPort {
public:
    TModelDevice(const uint8_t* choices, size_t count, char variant, uint16_t pageSize)
        : Flash(UploadImageSize, 0xA5), Choices(choices), ChoicesLeft(count), Variant(static_cast<uint8_t>(variant)),
          PageSize(pageSize)
    {
    }

    void WriteByte(uint8_t byte) override
    {
        switch (byte) {
        case 'Y': Reply("O"); break;
        case 'D':
            Flash.assign(Flash.size(), 0xFF);
            Reply("D");
            break;
        case 'P':
            Counter = 0;
            Programming = true;
            Reply(std::string("P") + static_cast<char>(PageSize >> 8) + static_cast<char>(PageSize & 0xFF));
            break;
        case 'E': ++EndBytes; break;
        default: break;
        }
    }

    void WriteFrame(const TBlockFrame& frame) override
    {
        TCheckingPort::WriteFrame(frame);
        const bool rejected = (Next() & 0x01) != 0;
        if (!Programming || rejected || Counter >= UploadImageBlocks) {
            Reply("X");
            return;
        }
        std::memcpy(Flash.data() + Counter * UploadBlockSize, frame.data() + 1, UploadBlockSize);
        ++Counter;
        Reply("N");
    }

    void QueueAnnounces(int count) { DeviceQueues(std::string(static_cast<size_t>(count), static_cast<char>(Variant))); }

    std::vector<uint8_t> Flash;
    int32_t Counter = 0;
    int EndBytes = 0;

private:
    uint8_t Next()
    {
        if (ChoicesLeft == 0)
            return 0;
        --ChoicesLeft;
        return *Choices++;
    }

    // Neither a reply's letter nor a variant character.
    static uint8_t Noise(uint8_t seed) { return static_cast<uint8_t>(seed | 0x80); }

    void Reply(const std::string& reply)
    {
        const uint8_t choice = Next();
        std::string line;
        switch (choice >> 6) {
        case 1: line += static_cast<char>(Variant); break;  // switched off and on before replying
        case 2: line += static_cast<char>(Noise(choice)); break;
        default: break;
        }
        line += reply;
        switch ((choice >> 4) & 0x03) {
        case 1: line += reply; break;  // said twice
        case 2: line += static_cast<char>(Variant); break;
        case 3: line += "NXPOD"[choice % 5]; break;
        default: break;
        }
        DeviceQueues(line);
    }

    const uint8_t* Choices;
    size_t ChoicesLeft;
    uint8_t Variant;
    uint16_t PageSize;
    bool Programming = false;
};

std::vector<int> ChosenBlocks(int count, uint8_t gapSeed)
{
    std::vector<int> blocks;
    for (int n = 0; n < count; ++n)
        if (gapSeed == 0 || (n * 31 + gapSeed) % 7 != 0)
            blocks.push_back(n);
    return blocks;
}

// Most inputs differ only in the device's bytes: their containers are kept.
const std::vector<uint8_t>& ContainerFor(int count, uint8_t gapSeed, char variant)
{
    static std::map<std::tuple<int, uint8_t, char>, std::vector<uint8_t>> made;
    if (made.size() > 256)
        made.clear();
    auto& container = made[{count, gapSeed, variant}];
    if (container.empty())
        container = MakeContainer(HexWithBlocks(ChosenBlocks(count, gapSeed)), "200822", variant);
    return container;
}

void RunTicks(TSessionRig& rig, size_t limit)
{
    rig.Window->Show();
    for (size_t tick = 0; tick <= limit && rig.Window->Visible(); ++tick)
        rig.Tick();
}

void RunRawStream(TSessionRig& rig, const uint8_t* data, size_t size)
{
    TCheckingPort port;
    port.Window = rig.Window.get();
    port.Incoming.assign(data, data + size);
    rig.Window->Port = &port;
    RunTicks(rig, size);
}

void RunModelDevice(TSessionRig& rig, char variant, const uint8_t* data, size_t size)
{
    if (size < 3)
        return;
    const uint16_t pageSize = static_cast<uint16_t>((data[0] << 8) | data[1]);
    TModelDevice device(data + 3, size - 3, variant, pageSize);
    device.Window = rig.Window.get();
    device.QueueAnnounces(1 + data[2] % 8);
    rig.Window->Port = &device;
    RunTicks(rig, 20 * UploadImageBlocks + 8 * size);

    const TUpload& window = *rig.Window;
    if (!window.EndBytesSent)
        return;
    if (device.EndBytes != 2 || device.Counter != window.BlockCount)
        __builtin_trap();
    if (window.BlockCount < BlocksUpToLastUsed(window.FlashImage.BlockUsed, window.FlashImage.BlockSlots))
        __builtin_trap();
    if (std::memcmp(device.Flash.data(), window.FlashImage.Image, static_cast<size_t>(window.BlockCount) * UploadBlockSize) != 0)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const bool model = (data[0] & 0x80) != 0;
    const char variant = model ? Variants[data[0] % (sizeof Variants - 1)] : static_cast<char>(data[0]);
    const int count = ((data[1] << 8) | data[2]) % (UploadImageBlocks + 1);
    TSessionRig rig(ContainerFor(count, data[3], variant), variant);
    if (model)
        RunModelDevice(rig, variant, data + 4, size - 4);
    else
        RunRawStream(rig, data + 4, size - 4);
    Desktop::Reset();
    return 0;
}
