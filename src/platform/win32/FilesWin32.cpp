#include "Files.h"

#include <windows.h>

#include <vector>

namespace {

// Paths beyond MAX_PATH exist; the buffer grows up to the longest one.
constexpr DWORD LongestPath = 32768;

}  // namespace

namespace Files {

std::string ExecutablePath()
{
    for (DWORD size = MAX_PATH; size <= LongestPath; size *= 2) {
        std::vector<char> path(size);
        const DWORD length = GetModuleFileNameA(nullptr, path.data(), size);
        if (length == 0)
            return "";
        if (length < size)
            return std::string(path.data(), length);
    }
    return "";
}

std::string CurrentDirectory()
{
    const DWORD size = GetCurrentDirectoryA(0, nullptr);
    if (size == 0)
        return "";
    std::vector<char> path(size);
    const DWORD length = GetCurrentDirectoryA(size, path.data());
    return length > 0 && length < size ? std::string(path.data(), length) : "";
}

std::FILE* OpenPath(const char* path, const char* mode) { return std::fopen(path, mode); }

bool RemovePath(const char* path) { return DeleteFileA(path) != FALSE; }

// The runtime's rename does not replace an existing file on Windows.
bool ReplacePath(const char* from, const char* to)
{
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
}

}  // namespace Files
