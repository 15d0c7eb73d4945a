#include "Files.h"

#include "Desktop.h"
#include "Prefix.h"

#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace {

// A path with a drive lies under the prefix; in any other the backslash is
// a separator, as on Windows.
std::string HostPath(const char* path)
{
    std::string host = MapWindowsPath(path);
    for (char& c : host)
        if (c == '\\')
            c = '/';
    return host;
}

std::string RealPath(const std::string& path)
{
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return path;
    std::string real = resolved;
    std::free(resolved);
    return real;
}

std::string HostCurrentDirectory()
{
    for (size_t size = 256; size <= (1u << 20); size *= 2) {
        std::vector<char> path(size);
        if (getcwd(path.data(), size) != nullptr)
            return path.data();
    }
    return "";
}

}  // namespace

namespace Files {

std::string ExecutablePath()
{
    if (!Desktop::ExecutableFile().empty())
        return Desktop::ExecutableFile();
    return RealPath("/proc/self/exe");
}

// Inside drive C the directory is named as Windows names it ("C:\work");
// elsewhere it keeps its host name.
std::string CurrentDirectory()
{
    const std::string host = HostCurrentDirectory();
    const std::string driveC = RealPath(PrefixDirectory() + "/drive_c");
    if (host.compare(0, driveC.size(), driveC) != 0 ||
        (host.size() > driveC.size() && host[driveC.size()] != '/'))
        return host;
    std::string windows = "C:" + host.substr(driveC.size());
    for (char& c : windows)
        if (c == '/')
            c = '\\';
    return windows.size() == 2 ? windows + "\\" : windows;
}

std::FILE* OpenPath(const char* path, const char* mode) { return std::fopen(HostPath(path).c_str(), mode); }

bool RemovePath(const char* path) { return std::remove(HostPath(path).c_str()) == 0; }

bool ReplacePath(const char* from, const char* to)
{
    return std::rename(HostPath(from).c_str(), HostPath(to).c_str()) == 0;
}

}  // namespace Files
