/*
 * Gives tests a filled container to compare with: an empty one gets its version and variant, then
 * the scrambled text, cut at PayloadSize.
 */
#pragma once

// Builds firmware containers for tests with the program's own core code.

#include "Container.h"
#include "Scrambler.h"

#include <cstring>
#include <string>
#include <vector>

inline std::vector<uint8_t> MakeContainer(const std::string& hexText, const char* version = "200822",
                                          char variant = '1')
{
    std::vector<uint8_t> container = MakeEmptyContainer();
    std::memcpy(container.data() + VersionTextOffset, version,
                std::min<size_t>(VersionTextSize, std::strlen(version)));
    container[VariantCharOffset] = static_cast<uint8_t>(variant);
    // The scrambler keeps state between calls, so it must restart before the first byte of each
    // container.
    ResetScrambler();
    for (size_t i = 0; i < hexText.size() && i < static_cast<size_t>(PayloadSize); ++i)
        container[PayloadOffset + i] = ScrambleByte(static_cast<uint8_t>(hexText[i]));
    return container;
}
