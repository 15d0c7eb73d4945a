// The packer's test of a HEX text against what it exists for: whenever it
// accepts a text, a container filled with that text over an earlier
// firmware loads exactly the image of the text loaded on its own.
//
// The first two bytes give the text's length; the text follows, and the
// rest is the earlier firmware's plain text from the new text's end on,
// where the loader would read on into it. Both are taken as plain text and
// scrambled as the packer does, so the mutations act on HEX text.

#include "Container.h"
#include "HexCheck.h"
#include "HexFile.h"
#include "Packing.h"
#include "Scrambler.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

void Require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// The text's container cut right behind the text: the loader finds nothing
// else to read.
int32_t LoadAlone(THexFile& hex, const uint8_t* text, size_t length)
{
    std::vector<uint8_t> container(PayloadOffset + length, 0);
    ResetScrambler();
    for (size_t i = 0; i < length; ++i)
        container[PayloadOffset + i] = ScrambleByte(text[i]);
    TByteStream stream(container.data(), container.size());
    hex.AllocateImage(UploadImageSize);
    return hex.LoadFromContainer(stream);
}

// A release's container: the earlier plain text scrambled from the payload's
// start, its first length bytes standing for what the new text replaces.
std::vector<uint8_t> MakeRelease(size_t length, const uint8_t* earlier, size_t earlierLength)
{
    std::vector<uint8_t> container = MakeEmptyContainer();
    container[VariantCharOffset] = '1';
    ResetScrambler();
    const size_t end = length + earlierLength < static_cast<size_t>(PayloadSize) ? length + earlierLength
                                                                                  : static_cast<size_t>(PayloadSize);
    for (size_t i = 0; i < end; ++i)
        container[PayloadOffset + i] = ScrambleByte(i < length ? ':' : earlier[i - length]);
    return container;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    size_t length = static_cast<size_t>(data[0]) << 8 | data[1];
    const uint8_t* text = data + 2;
    if (length > size - 2)
        length = size - 2;
    if (length > static_cast<size_t>(PayloadSize))
        length = PayloadSize;  // the packer refuses a longer text before it is tested
    const uint8_t* earlier = text + length;
    const size_t earlierLength = size - 2 - length;

    const THexCheck check = CheckHexText(text, static_cast<int32_t>(length));
    if (check.Result != HexCheckOk)
        return 0;

    THexFile alone;
    Require(LoadAlone(alone, text, length) == LoadOk);
    std::vector<uint8_t> release = MakeRelease(length, earlier, earlierLength);
    Require(FillContainer(release.data(), ContainerSize, text, static_cast<int32_t>(length), '1',
                          "200202a_VEXO9_v80_1.hex") == FillOk);
    TByteStream stream(release.data(), release.size());
    THexFile filled;
    filled.AllocateImage(UploadImageSize);
    Require(filled.LoadFromContainer(stream) == LoadOk);
    Require(std::memcmp(alone.Image, filled.Image, UploadImageSize) == 0);
    return 0;
}
