#include "IniFile.h"

#include "Desktop.h"
#include "IniText.h"
#include "Prefix.h"
#include "RegularFile.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// A name without a directory lies in the Windows directory.
std::string ProfilePath(const std::string& file)
{
    if (file.find('\\') == std::string::npos && file.find('/') == std::string::npos &&
        file.find(':') == std::string::npos)
        return WindowsDirectory() + "/" + file;
    return MapWindowsPath(file);
}

// No settings file comes near this; a larger file is no settings file.
constexpr size_t SettingsSizeLimit = size_t{64} << 20;

// Only a regular file is read, and only up to the limit: a pipe, a device
// or a directory under the settings' name neither blocks nor fills the
// memory, and reads as no file.
bool ReadWholeFile(const std::string& path, std::string& text)
{
    uint64_t size = 0;
    const int fd = OpenRegularFile(path.c_str(), size);
    if (fd < 0)
        return false;
    bool read = size <= SettingsSizeLimit;
    std::string content;
    char chunk[65536];
    while (read && content.size() <= SettingsSizeLimit) {
        const ssize_t count = ::read(fd, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR)
            continue;
        read = count >= 0;
        if (count <= 0)
            break;
        content.append(chunk, static_cast<size_t>(count));
    }
    close(fd);
    if (!read || content.size() > SettingsSizeLimit)
        return false;
    text = std::move(content);
    return true;
}

void MakeDirectories(const std::string& path)
{
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0755);
}

}  // namespace

namespace IniFile {

bool ReadString(const std::string& file, const std::string& section, const std::string& key,
                 std::string& value)
{
    std::string text;
    return ReadWholeFile(ProfilePath(file), text) && IniReadString(text, section, key, value);
}

bool WriteString(const std::string& file, const std::string& section, const std::string& key,
                 const std::string& value)
{
    const std::string path = ProfilePath(file);
    std::string text;
    ReadWholeFile(path, text);
    MakeDirectories(path);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << IniWriteString(text, section, key, value);
    out.close();
    const bool written = static_cast<bool>(out);
    Desktop::RecordEvent(written ? "ini-write " + section + " " + key + "=" + value : "ini-write-failed " + file);
    return written;
}

}  // namespace IniFile
