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

// error: on NotOpened, the errno of the open or read that failed; 0 when
// the name opened as no regular file.
TReleaseRead ReadReleaseFile(const std::string& name, std::vector<uint8_t>& bytes, int& error);

// Why a release did not open, for the line below the box's text: no such
// file, permission denied, a folder, a device or a pipe, or what the system
// said.
std::string ReleaseNotOpenedReason(const std::string& name, int error);
