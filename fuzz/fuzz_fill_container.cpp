// Fills containers in arbitrary executable images: the first bytes choose
// the image's length, where a container and the program's own MarkerText
// lie (either may cross the image's end), the variant, the name and the HEX
// text's length; the rest seeds the text. Each buffer has exactly its
// length, so a read or write past one shows. Only the header fields and the
// text's payload bytes of the container that an independent search finds
// may change.

#include "Container.h"
#include "Packing.h"
#include "Scrambler.h"

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

namespace {

const uint8_t Marker[] = "ultimate value error ???\n";
constexpr size_t MarkerLength = sizeof Marker - 1;

class TInput {
public:
    TInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint32_t Take(int bytes)
    {
        uint32_t value = 0;
        for (int i = 0; i < bytes; ++i)
            value = value << 8 | (pos_ < size_ ? data_[pos_++] : 0);
        return value;
    }
    const uint8_t* Rest() const { return data_ + pos_; }
    size_t RestSize() const { return size_ - pos_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Copies what fits of bytes into the image at a position.
void Put(std::vector<uint8_t>& image, size_t at, const uint8_t* bytes, size_t length)
{
    for (size_t i = 0; i < length && at + i < image.size(); ++i)
        image[at + i] = bytes[i];
}

long ReferenceSearch(const std::vector<uint8_t>& image)
{
    for (size_t p = 0; p + ContainerSize <= image.size(); ++p)
        if (image[p] == Marker[0] && std::memcmp(&image[p], Marker, MarkerLength) == 0 &&
            !(image[p + 31] == 'x' && image[p + 32] == 'x'))
            return static_cast<long>(p);
    return -1;
}

void Require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

void CheckFilled(const std::vector<uint8_t>& before, const std::vector<uint8_t>& image, size_t p,
                 const std::vector<uint8_t>& text, char variant, const char* name)
{
    const size_t changedFrom = p + VersionTextOffset, changedTo = p + PayloadOffset + text.size();
    Require(std::memcmp(image.data(), before.data(), changedFrom) == 0);
    Require(std::memcmp(image.data() + changedTo, before.data() + changedTo, image.size() - changedTo) == 0);
    Require(image[p + VariantCharOffset] == static_cast<uint8_t>(variant));
    const size_t nameLength = std::strlen(name);
    for (size_t i = 0; i < VersionTextSize; ++i)
        Require(image[p + VersionTextOffset + i] == (i < nameLength ? static_cast<uint8_t>(name[i]) : 0));
    ResetScrambler();
    for (size_t i = 0; i < text.size(); ++i)
        Require(UnscrambleByte(image[p + PayloadOffset + i]) == text[i]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TInput input(data, size);
    const size_t length = ContainerSize - 600 + input.Take(2) % 8192;
    const size_t containerAt = input.Take(2) % (length + 64);
    const size_t markerTextAt = input.Take(2) % length;
    const uint32_t flags = input.Take(1);
    const char variant = static_cast<char>(input.Take(1));
    // Up to one more than fits; mostly short, as the scrambling passes are slow.
    const uint32_t textChoice = input.Take(3);
    const size_t textLength = flags & 8 ? textChoice % (PayloadSize + 2) : textChoice % 2048;
    const size_t nameLength = input.Take(1) % 24;
    const uint8_t fill = static_cast<uint8_t>(input.Take(1));

    // Filler with the marker's first character sprinkled in, to try the search.
    std::vector<uint8_t> image(length, fill);
    for (size_t i = fill; i < length; i += 97 + fill)
        image[i] = Marker[0];
    if (flags & 1)
        Put(image, markerTextAt, reinterpret_cast<const uint8_t*>(MarkerText), MarkerTextLength);
    if (flags & 2) {
        const std::vector<uint8_t> empty = MakeEmptyContainer();
        Put(image, containerAt, empty.data(), empty.size());
        if (flags & 4)  // the own-copy sign on a container: it must be passed by
            Put(image, containerAt + 31, reinterpret_cast<const uint8_t*>("xx"), 2);
    }

    // The name and the text, each in a block of exactly its length.
    std::vector<char> name(nameLength + 1, '\0');
    for (size_t i = 0; i < nameLength && i < input.RestSize(); ++i)
        name[i] = input.Rest()[i] == 0 ? '0' : static_cast<char>(input.Rest()[i]);
    std::vector<uint8_t> text(textLength, 0x3A);
    for (size_t at = 0; input.RestSize() > 0 && at < textLength; at += input.RestSize())
        std::memcpy(text.data() + at, input.Rest(), std::min(input.RestSize(), textLength - at));

    const std::vector<uint8_t> before = image;
    const long expectedAt = ReferenceSearch(image);
    const int32_t result = FillContainer(image.data(), static_cast<int32_t>(length), text.data(),
                                         static_cast<int32_t>(textLength), variant, name.data());
    if (textLength > static_cast<size_t>(PayloadSize)) {
        Require(result == FillHexTooLong && image == before);
    } else if (expectedAt < 0) {
        Require(result == FillNoContainer && image == before);
    } else {
        Require(result == FillOk);
        CheckFilled(before, image, static_cast<size_t>(expectedAt), text, variant, name.data());
    }
    return 0;
}
