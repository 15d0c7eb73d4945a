#pragma once

// A packed release read as a file: the firmware container in its resource
// "HEX"/"HEX_FILE", and the header fields the main window shows.

#include <cstddef>
#include <cstdint>
#include <string>

enum class TReleaseCheck {
    Ok,
    NotPe,           // not a Windows executable
    Damaged,         // its headers or resource directory point outside the file
    NoContainer,     // no resource HEX/HEX_FILE
    ShortContainer,  // a container shorter than its header
    EmptyContainer,  // a container without firmware
};

struct TRelease {
    const uint8_t* Container = nullptr;  // inside the file's bytes
    size_t ContainerSize = 0;
    char VariantChar = 0;
    char VersionText[7] = {};  // six characters and a terminator
};

TReleaseCheck ReadRelease(const uint8_t* file, size_t fileSize, TRelease& release);

// What is wrong with the release named fileName, in the program's words.
std::string ReleaseCheckMessage(TReleaseCheck check, const std::string& fileName, size_t containerSize);

// The main window's title for a container's variant and version:
// "VEXO9_race_update 200822  (1)".
std::string ReleaseTitle(char variantChar, const char* versionText);
