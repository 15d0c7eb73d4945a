/*
 * Turns Windows places into Linux paths by joining strings under one prefix folder, which is read
 * from the environment anew on each call. Only the COM port lookup consults the file system.
 */
#include "Prefix.h"

#include <cctype>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

std::string PrefixDirectory()
{
    // A variable that is set but empty counts as unset.
    if (const char* prefix = std::getenv("BOOTLOAD_PREFIX"); prefix != nullptr && *prefix != '\0')
        return prefix;
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : ".") + "/.bootload-uploader";
}

std::string WindowsDirectory() { return PrefixDirectory() + "/drive_c/windows"; }

std::string MapWindowsPath(const std::string& windowsPath)
{
    if (windowsPath.size() < 2 || windowsPath[1] != ':' ||
        !std::isalpha(static_cast<unsigned char>(windowsPath[0])))
        return windowsPath;
    std::string rest = windowsPath.substr(2);
    for (char& c : rest)
        if (c == '\\')
            c = '/';
    // A path with no slash after the colon is taken from the drive's root: "D:a\b" becomes
    // drive_d/a/b under the prefix.
    if (rest.empty() || rest[0] != '/')
        rest = "/" + rest;
    const char drive = static_cast<char>(std::tolower(static_cast<unsigned char>(windowsPath[0])));
    return PrefixDirectory() + "/drive_" + drive + rest;
}

std::string ComDevicePath(long number)
{
    const std::string link = PrefixDirectory() + "/dosdevices/com" + std::to_string(number);
    struct stat info;
    if (lstat(link.c_str(), &info) == 0)
        return link;  // opening the link reaches its device; a dangling one fails to open
    return "/dev/ttyS" + std::to_string(number - 1);
}
