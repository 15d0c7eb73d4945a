// Loads arbitrary payloads as an upload does: allocate the image, load the
// container, count the blocks, and build the message texts.
//
// The input is taken as the payload's plain text and scrambled into a
// container that ends where the input ends. Scrambling is a bijection at
// every payload offset, so every container is still reachable, while the
// fuzzer's mutations act on the HEX text instead of its scrambled bytes.

#include "Container.h"
#include "HexFile.h"
#include "LoadMessage.h"
#include "Scrambler.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const size_t textSize = size < static_cast<size_t>(PayloadSize) ? size : static_cast<size_t>(PayloadSize);
    static const std::vector<uint8_t> emptyContainer = MakeEmptyContainer();
    std::vector<uint8_t> container(emptyContainer.begin(), emptyContainer.begin() + PayloadOffset);
    container[VariantCharOffset] = '1';
    container.resize(PayloadOffset + textSize);
    ResetScrambler();
    for (size_t i = 0; i < textSize; ++i)
        container[PayloadOffset + i] = ScrambleByte(data[i]);

    TByteStream stream(container.data(), container.size());
    THexFile hex;
    hex.AllocateImage(UploadImageSize);
    const int32_t result = hex.LoadFromContainer(stream);
    const int32_t blocks = hex.CountUsedBlocks(UploadBlockSize);
    (void)LoadResultMessage(result, hex.ErrorLine);
    (void)BlockCountMessage(blocks);

    // What the upload relies on after a load.
    if (blocks < 0 || blocks > hex.BlockSlots || hex.BlockSlots != UploadImageSize / UploadBlockSize)
        __builtin_trap();
    if (result > 0 && (hex.ErrorLine & 0xFFFF) != (result & 0xFFFF))
        __builtin_trap();
    if (result < 0 && result != LoadUnexpectedEnd)
        __builtin_trap();
    return 0;
}
