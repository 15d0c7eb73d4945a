#include "IniFile.h"

#include "Desktop.h"
#include "IniText.h"
#include "Prefix.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace {

// A name without a directory lies in the Windows directory.
std::string ProfilePath(const std::string& file)
{
    if (file.find('\\') == std::string::npos && file.find('/') == std::string::npos &&
        file.find(':') == std::string::npos)
        return WindowsDirectory() + "/" + file;
    return MapWindowsPath(file);
}

bool ReadWholeFile(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream content;
    content << in.rdbuf();
    text = content.str();
    return true;
}

void MakeDirectories(const std::string& path)
{
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0755);
}

}  // namespace

namespace Native {

bool ProfileRead(const std::string& file, const std::string& section, const std::string& key,
                       std::string& value)
{
    std::string text;
    return ReadWholeFile(ProfilePath(file), text) && IniReadString(text, section, key, value);
}

bool ProfileWrite(const std::string& file, const std::string& section, const std::string& key,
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

}  // namespace Native
