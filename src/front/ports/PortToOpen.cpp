#include "PortToOpen.h"

#include "IniFile.h"
#include "Prefix.h"
#include "ProgramNames.h"

#include <cctype>
#include <string>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TPortToOpen ComPort(long number)
{
    const std::string digits = std::to_string(number);
    return TPortToOpen{"\\\\.\\COM" + digits, "COM" + digits, ComDevicePath(number)};
}

bool IsComName(const std::string& port)
{
    if (port.size() < 4 || port.size() > 12)
        return false;
    for (size_t i = 0; i < 3; ++i)
        if (std::toupper(static_cast<unsigned char>(port[i])) != "COM"[i])
            return false;
    for (size_t i = 3; i < port.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(port[i])))
            return false;
    return std::stol(port.substr(3)) >= 1;
}

// The serial port opens absolute paths only; the message keeps the name as
// given. Left relative when the current folder cannot be told.
std::string AbsolutePath(const std::string& path)
{
    char* folder = getcwd(nullptr, 0);
    const std::string absolute = folder != nullptr ? std::string(folder) + "/" + path : path;
    std::free(folder);
    return absolute;
}

}  // namespace

bool IsRelativePortPath(const std::string& port)
{
    struct stat node;
    return !port.empty() && port[0] != '/' && port.find('/') != std::string::npos && lstat(port.c_str(), &node) == 0;
}

bool ChoosePort(const std::string& port, TPortToOpen& choice)
{
    if (port.empty()) {
        // As the Windows program opens it: the stored number, whatever it is.
        const TIniFile settings(SettingsFileName);
        choice = ComPort(settings.ReadInteger(SettingsSection, SettingsKeyComPort, 1));
        return true;
    }
    if (IsComName(port)) {
        choice = ComPort(std::stol(port.substr(3)));
        return true;
    }
    if (port[0] == '/') {
        choice = TPortToOpen{port, port, port};
        return true;
    }
    if (IsRelativePortPath(port)) {
        const std::string absolute = AbsolutePath(port);
        choice = TPortToOpen{absolute, port, absolute};
        return true;
    }
    return false;
}
