#include "Scrambler.h"

#include <cstring>

// Obfuscation, not encryption: it keeps the firmware text from being read
// or edited casually inside the executable. The key and mask are in every
// copy of the program and protect nothing from anyone who has one.
const char ScrambleKey[] = "k7Rq2mZt9wXc4LbN8vP";
const uint8_t ScrambleMask = 0xA5;
static_assert(sizeof(ScrambleKey) == ScrambleKeyLength + 1, "19 key characters and a NUL");

namespace {

int32_t KeyIndex = 0;
uint32_t ByteCounter = 0;

void AdvanceScrambler()
{
    ++ByteCounter;
    ++KeyIndex;
    if (KeyIndex >= static_cast<int32_t>(std::strlen(ScrambleKey)))
        KeyIndex = 0;
}

}  // namespace

void ResetScrambler()
{
    KeyIndex = 0;
    ByteCounter = 0;
}

uint8_t ScrambleByte(uint8_t plain)
{
    const uint8_t key = static_cast<uint8_t>(ScrambleKey[KeyIndex]);
    uint8_t t = static_cast<uint8_t>(plain + key);
    if (ByteCounter & 1u)
        t ^= ScrambleMask;
    t = static_cast<uint8_t>(t + (ByteCounter & 0xFFu));
    AdvanceScrambler();
    return t;
}

uint8_t UnscrambleByte(uint8_t scrambled)
{
    const uint8_t key = static_cast<uint8_t>(ScrambleKey[KeyIndex]);
    uint8_t t = static_cast<uint8_t>(scrambled - (ByteCounter & 0xFFu));
    if (ByteCounter & 1u)
        t ^= ScrambleMask;
    t = static_cast<uint8_t>(t - key);
    AdvanceScrambler();
    return t;
}
