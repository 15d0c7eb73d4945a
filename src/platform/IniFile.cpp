/*
 * Stores integers as text in a settings file, on top of the string functions each platform side
 * supplies.
 */
#include "IniFile.h"

#include "Forms.h"
#include "IniInteger.h"

int32_t TIniFile::ReadInteger(const std::string& section, const std::string& key, int32_t defaultValue) const
{
    std::string text;
    int32_t value = defaultValue;
    // A missing key and text that does not parse both end in the default.
    if (IniFile::ReadString(FileName_, section, key, text) && ParseIniInteger(text.c_str(), value))
        return value;
    return defaultValue;
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, int32_t value)
{
    if (!IniFile::WriteString(FileName_, section, key, std::to_string(value)))
        throw Exception("Unable to write to " + FileName_);
}
