#pragma once

// The program's files as Windows names them: the running executable, the
// current directory, and the runtime's file input and output by path. On the
// portable side Windows paths lie under the prefix (drive C is
// PREFIX/drive_c/), as for the settings.

#include <cstdio>
#include <string>

namespace Files {

// The full path of the running executable's file.
std::string ExecutablePath();

// The current directory, without a separator at its end (but a root's).
std::string CurrentDirectory();

// The runtime's fopen on a Windows path; null when it does not open.
std::FILE* OpenPath(const char* path, const char* mode);

bool RemovePath(const char* path);

// Puts the file at from in place of the one at to, which may exist.
bool ReplacePath(const char* from, const char* to);

}  // namespace Files
