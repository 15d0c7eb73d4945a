#pragma once

// What a release maker checks before a release leaves: the release's
// firmware as a session would send it, described or written out. Nothing
// is opened but the files named.

#include "Release.h"

#include <cstdio>
#include <string>

// Prints the release's variant, version and blocks for a device page of
// pageSize bytes. Returns the exit code.
int DescribeRelease(const TRelease& release, int32_t pageSize, std::FILE* out);

// The blocks a session sends up to the last one used, before the device's
// page rounds them; 0 when the firmware cannot be prepared (nothing shown).
int32_t ReleaseBlocks(const TRelease& release);

// Writes the image a session would send (16128 bytes). Returns the exit code.
int WriteReleaseImage(const TRelease& release, const std::string& fileName);
