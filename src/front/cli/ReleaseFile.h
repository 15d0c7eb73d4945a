#pragma once

// The bytes of a release file, read whole. Only a regular file is read, and
// only up to a size that no release reaches: a directory, a device or a
// pipe named by mistake neither blocks nor fills the memory.

#include <cstdint>
#include <string>
#include <vector>

enum class TReleaseRead {
    Read,
    NotOpened,  // missing, unreadable, or not a regular file
    TooLarge,
};

constexpr size_t ReleaseSizeLimit = size_t{64} << 20;

TReleaseRead ReadReleaseFile(const std::string& name, std::vector<uint8_t>& bytes);
