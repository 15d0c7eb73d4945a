#pragma once

#include <cstddef>
#include <string>

// Files bootsim writes whole at a path it is given: the flash file and the
// ready file. A reader finds such a file missing or whole, never half written.

// At start-up: whether path can take such a file. It may be missing or a
// regular file, or a symbolic link to a regular file, which is followed.
// Anything else (a folder, a device node, a FIFO, a link to one of them or to
// nothing) is refused with a message in error. usable gets the path to write
// at: path itself, or the file a link points to.
bool CheckOutputPath(const std::string& path, std::string& usable, std::string& error);

// Writes data under a fresh temporary name in path's folder and renames it
// into place, unless path has become something other than a regular file.
bool WriteWhole(const std::string& path, const void* data, std::size_t size, std::string& error);
