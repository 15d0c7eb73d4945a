#include "CommandLine.h"

#include "FormatString.h"
#include "FrontTexts.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool ParseNumber(const std::string& text, long lowest, long highest, long& value)
{
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0' && value >= lowest && value <= highest;
}

bool Refuse(std::string& error, const char* format, const std::string& value)
{
    error = FormatString(format, value.c_str());
    return false;
}

bool ParsePageSize(const std::string& value, TFrontOptions& options, std::string& error)
{
    long pageSize = 0;
    if (!ParseNumber(value, 0, 0xFFFF, pageSize))  // the device sends its page size in two bytes
        return Refuse(error, FrontTexts::BadPageSizeFormat, value);
    options.PageSize = static_cast<int32_t>(pageSize);
    return true;
}

bool ParseDescriptor(const std::string& value, TFrontOptions& options, std::string& error)
{
    long fd = 0;
    if (!ParseNumber(value, 0, 1 << 20, fd))
        return Refuse(error, FrontTexts::BadReportFdFormat, value);
    options.ReportFd = static_cast<int>(fd);
    return true;
}

bool ParseCount(const std::string& value, TFrontOptions& options, std::string& error)
{
    return ParseNumber(value, 1, LONG_MAX, options.Count) || Refuse(error, FrontTexts::BadCountFormat, value);
}

bool ParseTimeout(const std::string& value, TFrontOptions& options, std::string& error)
{
    // Kept to what a deadline in milliseconds on the steady clock can hold (31 years).
    return ParseNumber(value, 1, 1'000'000'000, options.TimeoutS) ||
           Refuse(error, FrontTexts::BadTimeoutFormat, value);
}

// What an option does with its value; an option that takes none is given an empty one.
using TApply = bool (*)(const std::string& value, TFrontOptions& options, std::string& error);

struct TOption {
    const char* Name;  // --name
    char Short;        // -x, or 0 for none
    bool TakesValue;
    TApply Apply;
    bool Internal = false;  // only a unit's session takes it, from its parent
};

const TOption Options[] = {
    {"--help", 'h', false, [](const std::string&, TFrontOptions& o, std::string&) { return o.Help = true; }},
    {"--version", 0, false, [](const std::string&, TFrontOptions& o, std::string&) { return o.Version = true; }},
    {"--info", 0, false, [](const std::string&, TFrontOptions& o, std::string&) { return o.Info = true; }},
    {"--list-ports", 0, false, [](const std::string&, TFrontOptions& o, std::string&) { return o.ListPorts = true; }},
    {"--quiet", 0, false, [](const std::string&, TFrontOptions& o, std::string&) { return o.Quiet = true; }},
    {"--station", 0, false, [](const std::string&, TFrontOptions& o, std::string&) { return o.Station = true; }},
    {"--json", 0, false, [](const std::string&, TFrontOptions& o, std::string&) { return o.Json = true; }},
    {"--after-unit", 0, false, [](const std::string&, TFrontOptions& o, std::string&) { return o.AfterUnit = true; },
     true},
    {"--port", 'p', true,
     [](const std::string& v, TFrontOptions& o, std::string&) {
         o.Port = v;
         o.Ports.push_back(v);
         return true;
     }},
    {"--image-out", 0, true,
     [](const std::string& v, TFrontOptions& o, std::string&) {
         o.ImageOut = v;
         return true;
     }},
    {"--report", 0, true,
     [](const std::string& v, TFrontOptions& o, std::string&) {
         o.ReportPath = v;
         return true;
     }},
    {"--page-size", 0, true, ParsePageSize},
    {"--report-fd", 0, true, ParseDescriptor, true},
    {"--count", 0, true, ParseCount},
    {"--timeout", 0, true, ParseTimeout},
};

bool IsOption(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

// One argument that is an option, split as scripts write them: --name,
// --name=VALUE, -x and -xVALUE. No option when the name is unknown.
struct TGivenOption {
    const TOption* Option = nullptr;
    std::string Name;  // as given, without its value: how messages name it
    bool HasValue = false;
    std::string Value;
};

TGivenOption ReadOption(const std::string& arg, bool unitSession)
{
    TGivenOption given;
    const bool isLong = arg.compare(0, 2, "--") == 0;
    const size_t equals = isLong ? arg.find('=') : std::string::npos;
    given.Name = isLong ? arg.substr(0, equals) : arg.substr(0, 2);
    given.HasValue = isLong ? equals != std::string::npos : arg.size() > 2;
    if (given.HasValue)
        given.Value = arg.substr(isLong ? equals + 1 : 2);
    for (const TOption& option : Options)
        if ((isLong ? given.Name == option.Name : option.Short != 0 && given.Name[1] == option.Short) &&
            (unitSession || !option.Internal))
            given.Option = &option;
    if (!isLong && given.Option != nullptr && !given.Option->TakesValue && given.HasValue) {
        given.Option = nullptr;  // -hx: no option of that name
        given.Name = arg;
    }
    return given;
}

bool TakeRelease(const std::string& arg, TFrontOptions& options, std::string& error)
{
    if (arg.empty()) {
        error = FrontTexts::EmptyReleaseName;
        return false;
    }
    if (!options.Release.empty())
        return Refuse(error, FrontTexts::SecondReleaseFormat, arg);
    options.Release = arg;
    return true;
}

// The options that only mean something beside others.
bool CheckTogether(const TFrontOptions& options, std::string& error)
{
    if (options.Count != 0 && !options.Station)
        return Refuse(error, FrontTexts::NeedsStationFormat, "--count");
    if (!options.ReportPath.empty() && !options.Station)
        return Refuse(error, FrontTexts::NeedsStationFormat, "--report");
    if (options.Release.empty() && !options.Help && !options.Version && !options.ListPorts) {
        error = FrontTexts::NoReleaseNamed;
        return false;
    }
    return true;
}

}  // namespace

bool IsUnitSession()
{
    const char* value = std::getenv(UnitSessionVariable);
    return value != nullptr && std::strcmp(value, UnitSessionValue) == 0;
}

bool ParseFrontCommandLine(const std::vector<std::string>& args, TFrontOptions& options, std::string& error,
                           bool unitSession)
{
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (optionsEnded || !IsOption(arg)) {
            if (!TakeRelease(arg, options, error))
                return false;
            continue;
        }
        TGivenOption given = ReadOption(arg, unitSession);
        if (given.Option == nullptr)
            return Refuse(error, FrontTexts::UnknownOptionFormat, given.Name);
        if (!given.Option->TakesValue) {
            if (given.HasValue)
                return Refuse(error, FrontTexts::OptionTakesNoValueFormat, given.Name);
        } else if (!given.HasValue && i + 1 < args.size()) {
            given.Value = args[++i];
        }
        if (given.Option->TakesValue && given.Value.empty())
            return Refuse(error, FrontTexts::OptionWithoutValueFormat, given.Name);
        if (!given.Option->Apply(given.Value, options, error))
            return false;
    }
    return CheckTogether(options, error);
}

void ShowCommandLineError(const std::string& what)
{
    std::fprintf(stderr, FrontTexts::CommandLineErrorFormat, what.c_str());
}
