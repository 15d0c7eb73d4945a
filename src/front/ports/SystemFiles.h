#pragma once

// The small reads the port lookups make in sysfs, /dev, /proc and the lock
// folders. A file that is not there, or not what it should be, reads as
// nothing: a lookup that finds less lists less, and never fails.

#include <string>
#include <sys/stat.h>
#include <vector>

// A regular file's bytes, at most 4096 (a sysfs attribute, a process's
// name, a lock file); false when it does not open or is no regular file.
bool ReadSmallFile(const std::string& path, std::string& text);
// The first line of such a file, without its line end.
bool ReadFirstLine(const std::string& path, std::string& line);
// The names in a folder, without "." and ".."; none when it does not open.
std::vector<std::string> FolderNames(const std::string& path);
// Where a symbolic link points, as written; empty when path is no link.
std::string LinkTarget(const std::string& path);
// The path with every link resolved; empty when a part of it is missing.
std::string ResolvedPath(const std::string& path);
// The last part of a path ("ttyUSB0" of "/dev/ttyUSB0").
std::string LastPart(const std::string& path);
// The folder a path lies in: "/dev" of "/dev/ttyUSB0", "/" of "/dev", "." of "dev".
std::string FolderOf(const std::string& path);
// Both name the same device (any node of it) or the same file.
bool SameNode(const struct stat& a, const struct stat& b);
// Names in the order a person counts them: ttyS2 before ttyS10.
bool NaturalLess(const std::string& a, const std::string& b);
