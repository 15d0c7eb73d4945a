#pragma once

// A file that must be a regular one, opened without waiting: a pipe without
// a writer or a device under its name does not hold the open up, and it, a
// folder or anything else that is no regular file reads as no file.

#include <cstdint>

// The open descriptor, which the caller closes, with the file's size; -1
// when the path does not open or names no regular file.
int OpenRegularFile(const char* path, uint64_t& size);
