#include "Packing.h"

#include "Container.h"
#include "ProgramNames.h"
#include "Scrambler.h"
#include "TextFormat.h"

#include <cstring>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Position 7 takes the codes 0x61 to 0x7F: the lower-case letters, four
// punctuation characters and DEL.
bool IsSmallLetterCode(char c)
{
    const unsigned char code = static_cast<unsigned char>(c);
    return code >= 0x61 && code <= 0x7F;
}

bool IsVariantCharacter(char c) { return c == 'B' || (c >= '0' && c <= '3'); }

// Whether the character at a position (from 1) passes its test.
bool PassesAt(int32_t position, char c)
{
    static const char Family[] = "VEXO9";  // positions 9 to 13
    static const char Line[] = "v80";      // positions 15 to 17
    if (position <= 6)
        return IsDigit(c);
    if (position == 7)
        return IsSmallLetterCode(c);
    if (position == 8)
        return c == '_' || c == '+';
    if (position <= 13)
        return c == Family[position - 9];
    if (position == 14 || position == 18)
        return c == '_';
    if (position <= 17)
        return c == Line[position - 15];
    return IsVariantCharacter(c);
}

// The marker as the search compares it: MarkerText, at most 25 characters.
int32_t ComparedMarkerLength()
{
    const size_t length = std::strlen(MarkerText);
    return length < static_cast<size_t>(MarkerSize) ? static_cast<int32_t>(length) : MarkerSize;
}

}  // namespace

int32_t HexNameFailingPosition(const char* name)
{
    int32_t failing = 0;
    bool ended = false;
    for (int32_t position = 1; position <= HexNameTestedLength; ++position) {
        if (!ended && name[position - 1] == '\0')
            ended = true;
        if (ended || !PassesAt(position, name[position - 1]))
            failing = position;
    }
    return failing;
}

bool FormatPackedName(char* buffer, size_t size, const char* name)
{
    if (HexNameFailingPosition(name) != 0)
        return false;  // it might not even have 19 characters
    // Positions 1 to 7 and 14 to 19; the family (8 to 13) is left out.
    using namespace HexNameField;
    return FormatText(buffer, size, "%s_%.*s%.*s.exe", VariantName(name[Variant]), ReleaseLength, name + Release,
                      FirmwareLength, name + Firmware);
}

int32_t FindContainer(const uint8_t* image, int32_t imageLength)
{
    if (image == nullptr || imageLength < ContainerSize)
        return -1;
    const int32_t markerLength = ComparedMarkerLength();
    const int32_t lastPosition = imageLength - ContainerSize;
    for (int32_t p = 0; p <= lastPosition; ++p) {
        if (image[p] != static_cast<uint8_t>(MarkerText[0]) ||
            std::memcmp(image + p, MarkerText, static_cast<size_t>(markerLength)) != 0)
            continue;
        if (image[p + 31] == 'x' && image[p + 32] == 'x')
            continue;  // the program's own MarkerText
        return p;
    }
    return -1;
}

int32_t FillContainer(uint8_t* image, int32_t imageLength, const uint8_t* text, int32_t textLength, char variant,
                      const char* name)
{
    if (textLength < 0 || textLength > PayloadSize)
        return FillHexTooLong;
    const int32_t p = FindContainer(image, imageLength);
    if (p < 0)
        return FillNoContainer;

    image[p + VariantCharOffset] = static_cast<uint8_t>(variant);
    // The version is the name's first six characters; a shorter name leaves
    // zeros, as readers end the text there.
    bool ended = false;
    for (int32_t i = 0; i < VersionTextSize; ++i) {
        ended = ended || name[i] == '\0';
        image[p + VersionTextOffset + i] = ended ? 0 : static_cast<uint8_t>(name[i]);
    }
    ResetScrambler();
    for (int32_t i = 0; i < textLength; ++i)
        image[p + PayloadOffset + i] = ScrambleByte(text[i]);
    return FillOk;
}
