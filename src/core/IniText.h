#pragma once

#include <string>

// The text of a Windows INI file, read and edited the way the private profile
// functions treat it: section and key names compare without regard to case,
// blanks around names and values do not count.
bool IniReadString(const std::string& text, const std::string& section, const std::string& key,
                   std::string& value);

// The text with key set to value: an existing key is changed in place, a new
// one goes at the end of its section, a missing section is added at the end.
std::string IniWriteString(const std::string& text, const std::string& section,
                           const std::string& key, const std::string& value);
