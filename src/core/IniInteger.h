#pragma once

#include <cstdint>

// Reads an integer value of the settings file: decimal with an optional sign,
// or hexadecimal written with "0x", "0X" or "$" (up to 32 bits, taken as a
// signed value). Leading blanks are skipped; anything else behind the digits
// makes the text no integer. Returns false, leaving value alone, then.
bool ParseIniInteger(const char* text, int32_t& value);
