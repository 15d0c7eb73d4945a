#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The firmware container: a plain 32-byte header and a scrambled payload of
// Intel HEX text, carried as the executable's resource "HEX"/"HEX_FILE".
constexpr int32_t ContainerSize = 131104;
constexpr int32_t ContainerHeaderSize = 32;
constexpr int32_t PayloadSize = ContainerSize - ContainerHeaderSize;  // 131072
constexpr int32_t MarkerSize = 25;
constexpr int32_t VersionTextOffset = 25;
constexpr int32_t VersionTextSize = 6;
constexpr int32_t VariantCharOffset = 31;
constexpr int32_t PayloadOffset = 32;

struct ContainerHeader {
    char Marker[MarkerSize];              // located by the packer, never tested by readers
    char VersionText[VersionTextSize];    // six characters, not terminated
    char VariantChar;                     // 0x00: no firmware
};
static_assert(sizeof(ContainerHeader) == ContainerHeaderSize, "header layout");

// The 34-character text whose first 25 characters are the Marker. It is the
// program's only copy of the marker: a second copy anywhere in the executable
// would be taken for the container by the packer.
extern const char MarkerText[];
constexpr int32_t MarkerTextLength = 34;

// The update name that a variant character selects.
const char* VariantName(char variantChar);

// An empty container: the Marker followed by zero bytes.
std::vector<uint8_t> MakeEmptyContainer();
