#include "HexCheck.h"

#include "Container.h"
#include "HexFile.h"
#include "Scrambler.h"
#include "Stream.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Stands for whatever an earlier firmware leaves behind the text. A digit:
// a checksum that the text's end cuts to one digit reads differently with it.
constexpr uint8_t ProbeCharacter = '1';

struct TFreeBytes {
    void operator()(uint8_t* bytes) const { std::free(bytes); }
};
using TBytes = std::unique_ptr<uint8_t, TFreeBytes>;

// The file's line (from 1) that the byte at position lies on.
int32_t LineAt(const uint8_t* text, int32_t position)
{
    int32_t line = 1;
    for (int32_t i = 0; i < position; ++i)
        line += text[i] == '\n' ? 1 : 0;
    return line;
}

// The line reader ends a line's text at a carriage return but reads on to
// the line feed: a record behind a bare return would be lost unseen.
int32_t FindBareReturn(const uint8_t* text, int32_t length)
{
    for (int32_t i = 0; i + 1 < length; ++i)
        if (text[i] == '\r' && text[i + 1] != '\n')
            return i;
    return -1;
}

// The line reader also ends a line's text at a NUL byte, with the same loss.
int32_t FindNul(const uint8_t* text, int32_t length)
{
    const void* nul = length > 0 ? std::memchr(text, '\0', static_cast<size_t>(length)) : nullptr;
    return nul == nullptr ? -1 : static_cast<int32_t>(static_cast<const uint8_t*>(nul) - text);
}

// A container's header, the scrambled text and the scrambled probe behind
// it, as the packer would scramble them; null when memory is short.
TBytes MakeProbedContainer(const uint8_t* text, int32_t length)
{
    TBytes container(static_cast<uint8_t*>(std::malloc(static_cast<size_t>(PayloadOffset) + length + 1)));
    if (!container)
        return container;
    uint8_t* bytes = container.get();
    std::memset(bytes, 0, PayloadOffset);
    ResetScrambler();
    for (int32_t i = 0; i < length; ++i)
        bytes[PayloadOffset + i] = ScrambleByte(text[i]);
    bytes[PayloadOffset + length] = ScrambleByte(ProbeCharacter);
    return container;
}

int32_t LoadContainer(THexFile& hex, const uint8_t* container, size_t size)
{
    TByteStream stream(container, size);
    return hex.LoadFromContainer(stream);
}

}  // namespace

THexCheck CheckHexText(const uint8_t* text, int32_t length)
{
    THexCheck check;
    if (text == nullptr || length < 0)
        length = 0;
    const int32_t bareReturn = FindBareReturn(text, length);
    if (bareReturn >= 0) {
        check.Result = HexCheckBareReturn;
        check.Line = LineAt(text, bareReturn);
        return check;
    }
    const int32_t nul = FindNul(text, length);
    if (nul >= 0) {
        check.Result = HexCheckNulByte;
        check.Line = LineAt(text, nul);
        return check;
    }

    const TBytes container = MakeProbedContainer(text, length);
    THexFile alone, probed;
    alone.AllocateImage(UploadImageSize);
    probed.AllocateImage(UploadImageSize);
    if (!container || alone.Image == nullptr || probed.Image == nullptr) {
        check.Result = HexCheckNotLoaded;
        check.LoadResult = LoadNoImage;
        return check;
    }
    const size_t textEnd = static_cast<size_t>(PayloadOffset) + static_cast<size_t>(length);
    check.LoadResult = LoadContainer(alone, container.get(), textEnd);
    check.ErrorLine = alone.ErrorLine;
    if (check.LoadResult == LoadUnexpectedEnd) {
        check.Result = HexCheckNoEndRecord;
    } else if (check.LoadResult != LoadOk) {
        check.Result = HexCheckNotLoaded;
    } else if (LoadContainer(probed, container.get(), textEnd + 1) != LoadOk ||
               std::memcmp(alone.Image, probed.Image, UploadImageSize) != 0) {
        // Only the last line can read on behind the text, and only a field
        // that the text's end cuts short can change by it.
        check.Result = HexCheckEndRecordCut;
        check.Line = LineAt(text, length);
    }
    return check;
}
