#include "PortResolution.h"

#include "CommandLine.h"
#include "FormatString.h"
#include "FrontExit.h"
#include "FrontTexts.h"
#include "PortMatch.h"
#include "PortTexts.h"
#include "SerialDeviceLine.h"
#include "SerialDevices.h"
#include "SystemFiles.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace {

constexpr char PortVariable[] = "BOOTLOAD_PORT";

void ShowCandidates(const std::string& value, const std::vector<TSerialDevice>& candidates)
{
    std::fprintf(stderr, PortTexts::AmbiguousPortFormat, value.c_str(), static_cast<int>(candidates.size()));
    for (const TSerialDevice& candidate : candidates)
        std::fprintf(stderr, "  %s\n", SerialDeviceLine(candidate).c_str());
}

// One device, however it is named: a serial number, its by-id link and
// /dev/ttyUSB0 are one port. Devices not there are told by their paths.
bool SameDevice(const TPortToOpen& one, const TPortToOpen& other)
{
    struct stat oneNode;
    struct stat otherNode;
    if (stat(one.Device.c_str(), &oneNode) == 0 && stat(other.Device.c_str(), &otherNode) == 0)
        return SameNode(oneNode, otherNode);
    return one.Device == other.Device;
}

}  // namespace

std::string SessionPortValue(const std::string& given)
{
    if (!given.empty())
        return given;
    const char* fromEnvironment = std::getenv(PortVariable);
    return fromEnvironment != nullptr ? fromEnvironment : "";
}

int ResolvePort(const std::string& value, const TSerialRoots& roots, TPortToOpen& port)
{
    std::string path = value;
    if (!value.empty() && !IsPortPathOrComName(value)) {
        const TPortMatch match = MatchPort(value, ListSerialDevices(roots));
        switch (match.Result) {
        case TPortMatchResult::NotAName: break;
        case TPortMatchResult::Found: path = match.Path; break;
        case TPortMatchResult::None:
            std::fprintf(stderr, PortTexts::NoPortMatchesFormat, value.c_str());
            return ExitPortNotOpened;
        case TPortMatchResult::Ambiguous: ShowCandidates(value, match.Candidates); return ExitBadCommandLine;
        }
    }
    if (!ChoosePort(path, port)) {
        ShowCommandLineError(FormatString(FrontTexts::BadPortFormat, value.c_str()));
        return ExitBadCommandLine;
    }
    return ExitOk;
}

int ResolvePorts(const std::vector<std::string>& names, std::vector<TPortToOpen>& ports)
{
    const TSerialRoots roots = SystemSerialRoots();
    for (size_t i = 0; i < names.size(); ++i) {
        TPortToOpen port;
        const int resolved = ResolvePort(names[i], roots, port);
        if (resolved != ExitOk)
            return resolved;
        for (size_t earlier = 0; earlier < ports.size(); ++earlier)
            if (SameDevice(ports[earlier], port)) {
                ShowCommandLineError(names[earlier] == names[i]
                                         ? FormatString(FrontTexts::SamePortTwiceFormat, names[i].c_str())
                                         : FormatString(FrontTexts::SamePortAgainFormat, names[earlier].c_str(),
                                                        names[i].c_str()));
                return ExitBadCommandLine;
            }
        ports.push_back(port);
    }
    return ExitOk;
}
