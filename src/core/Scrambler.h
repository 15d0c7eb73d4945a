#pragma once

#include <cstdint>

// The byte transform of the container's payload. One process-wide state;
// every pass (one load, or one packing) begins with ResetScrambler and
// passes never overlap.
extern const char ScrambleKey[];  // added to the bytes, one character after the other
constexpr int ScrambleKeyLength = 19;
extern const uint8_t ScrambleMask;  // mixed into every byte whose count is odd

void ResetScrambler();
uint8_t ScrambleByte(uint8_t plain);
uint8_t UnscrambleByte(uint8_t scrambled);
