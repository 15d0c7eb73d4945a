#pragma once

#include <cstdint>
#include <string>

// A settings file in the Windows INI format. A name without a directory
// means a file in the Windows directory, as the private profile functions
// keep it. Creating the object touches no file.
class TIniFile {
public:
    explicit TIniFile(const std::string& fileName) : FileName_(fileName) {}
    const std::string& FileName() const { return FileName_; }

    int32_t ReadInteger(const std::string& section, const std::string& key, int32_t defaultValue) const;
    // Raises an Exception "Unable to write to <file name>" when the write fails.
    void WriteInteger(const std::string& section, const std::string& key, int32_t value);

private:
    std::string FileName_;
};

// What each side supplies: the private profile functions.
namespace IniFile {
bool ReadString(const std::string& file, const std::string& section, const std::string& key, std::string& value);
bool WriteString(const std::string& file, const std::string& section, const std::string& key,
                 const std::string& value);
}  // namespace IniFile
