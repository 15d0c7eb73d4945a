/*
 * Reads and writes single INI values through the Windows profile functions, which open the file
 * anew for each call.
 */
#include "IniFile.h"

#include <windows.h>

namespace IniFile {

bool ReadString(const std::string& file, const std::string& section, const std::string& key,
                 std::string& value)
{
    char text[2048];
    // A missing file, section or key gives the empty default.
    GetPrivateProfileStringA(section.c_str(), key.c_str(), "", text, sizeof text, file.c_str());
    value = text;
    return true;
}

bool WriteString(const std::string& file, const std::string& section, const std::string& key,
                 const std::string& value)
{
    return WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), file.c_str()) != FALSE;
}

}  // namespace IniFile
