// Runs upload sessions against arbitrary device byte streams: the first
// bytes choose the variant character and the image (how many blocks, which
// of them are gaps), the rest is what the device sends, page sizes
// included. Every frame the session writes must hold an image block below
// 1008, the block the session says it sends.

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

// The device's stream; frames are checked as they are written.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const char variant = static_cast<char>(data[0]);
    const int count = ((data[1] << 8) | data[2]) % (UploadImageBlocks + 1);
    TSessionRig rig(ContainerFor(count, data[3], variant), variant);
    TCheckingPort port;
    port.Window = rig.Window.get();
    port.Incoming.assign(data + 4, data + size);
    rig.Window->Port = &port;
    rig.Window->Show();
    for (size_t tick = 0; tick <= size && rig.Window->Visible(); ++tick)
        rig.Tick();
    Desktop::Reset();
    return 0;
}
