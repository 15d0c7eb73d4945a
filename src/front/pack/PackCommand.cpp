#include "PackCommand.h"

#include "CommandLine.h"
#include "Dialogs.h"
#include "FormatString.h"
#include "FrontExit.h"
#include "FrontTexts.h"
#include "HostPackFiles.h"
#include "Packing.h"
#include "ReleasePacker.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// A release this run has written, and the HEX file it carries.
struct TPackedRelease {
    std::string Name;  // the bare name, which leaves out position 8 and all after 19
    std::string Path;
    std::string HexName;
};

int ExitCodeOf(TPackResult result)
{
    switch (result) {
    case PackOk:
        return ExitOk;
    case PackBadName:
        return ExitPackBadName;
    case PackTemplateNotRead:
        return ExitPackTemplateNotRead;
    case PackHexNotRead:
        return ExitPackHexNotRead;
    case PackHexTooLong:
        return ExitPackHexTooLong;
    case PackHexRefused:
        return ExitPackHexRefused;
    case PackNoContainer:
        return ExitPackNoContainer;
    default:
        return ExitPackOutputNotWritten;
    }
}

// An option split as the rest of the front takes them: --name or --name=VALUE.
struct TPackArgument {
    std::string Name;
    bool HasValue = false;
    std::string Value;
};

TPackArgument SplitArgument(const std::string& arg)
{
    TPackArgument split;
    const size_t equals = arg.compare(0, 2, "--") == 0 ? arg.find('=') : std::string::npos;
    split.Name = arg.substr(0, equals);
    split.HasValue = equals != std::string::npos;
    if (split.HasValue)
        split.Value = arg.substr(equals + 1);
    return split;
}

bool Refuse(std::string& error, const char* format, const std::string& name)
{
    error = FormatString(format, name.c_str());
    return false;
}

// The value of an option that takes one, after its '=' or as the next
// argument; false, with what is wrong, when it is missing or given twice.
bool TakeValue(const std::vector<std::string>& args, size_t& i, TPackArgument& given, std::string& value,
               std::string& error)
{
    if (!given.HasValue && i + 1 < args.size())
        given.Value = args[++i];
    if (given.Value.empty())
        return Refuse(error, FrontTexts::OptionWithoutValueFormat, given.Name);
    if (!value.empty())
        return Refuse(error, FrontTexts::PackOptionTwiceFormat, given.Name);
    value = given.Value;
    return true;
}

// One option; false, with what is wrong, when it is none of --pack's.
bool TakeOption(const std::vector<std::string>& args, size_t& i, TPackOptions& options, std::string& error)
{
    TPackArgument given = SplitArgument(args[i]);
    if (given.Name == "--template")
        return TakeValue(args, i, given, options.Template, error);
    if (given.Name == "--out")
        return TakeValue(args, i, given, options.OutputFolder, error);
    const bool isFlag = given.Name == "--pack" || given.Name == "--help" || given.Name == "-h";
    if (!isFlag)
        return Refuse(error, FrontTexts::UnknownOptionFormat, given.Name);
    if (given.HasValue)
        return Refuse(error, FrontTexts::OptionTakesNoValueFormat, given.Name);
    options.Help = options.Help || given.Name != "--pack";
    return true;
}

// A release's bare name; empty when the HEX file's name fails the test,
// which the packer reports.
std::string ReleaseName(const std::string& hex)
{
    char name[PackTextSize] = {};
    return FormatPackedName(name, sizeof name, hex.c_str()) ? name : "";
}

// The release of that name written earlier in this run; null when none was.
const TPackedRelease* EarlierRelease(const std::vector<TPackedRelease>& packed, const std::string& name)
{
    const auto earlier =
        std::find_if(packed.begin(), packed.end(), [&name](const TPackedRelease& r) { return r.Name == name; });
    return name.empty() || earlier == packed.end() ? nullptr : &*earlier;
}

// One HEX file packed; ExitOk, or its refusal's code after its message.
int PackOne(const TPackOptions& options, const std::string& hex, std::vector<TPackedRelease>& packed)
{
    // Two HEX files may differ only where the name leaves them free (position
    // 8, all after 19): without this, only the second's release would be left.
    const std::string name = ReleaseName(hex);
    if (const TPackedRelease* earlier = EarlierRelease(packed, name)) {
        Dialogs::ShowErrorBox(FormatString(FrontTexts::PackSameReleaseFormat, earlier->Path.c_str(),
                                           earlier->HexName.c_str(), hex.c_str())
                                  .c_str());
        return ExitPackSameRelease;
    }
    TPackJob job;
    job.HexName = hex.c_str();
    job.TemplatePath = options.Template.c_str();
    job.OutputFolder = options.OutputFolder.empty() ? nullptr : options.OutputFolder.c_str();
    THostPackFiles files;
    const TPackOutcome outcome = PackRelease(job, files);
    if (outcome.Result != PackOk) {
        Dialogs::ShowErrorBox(outcome.Message);
        return ExitCodeOf(outcome.Result);
    }
    packed.push_back({name, outcome.OutputPath, hex});
    std::printf(FrontTexts::PackedLineFormat, outcome.OutputPath);
    std::fflush(stdout);
    return ExitOk;
}

int PackAll(const TPackOptions& options)
{
    int exitCode = ExitOk;
    std::vector<TPackedRelease> packed;
    for (const std::string& hex : options.HexNames) {
        const int result = PackOne(options, hex, packed);
        if (exitCode == ExitOk)
            exitCode = result;
    }
    return exitCode;
}

}  // namespace

bool IsPackCommand(int argc, char** argv)
{
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i)  // after --, a release's name
        if (std::strcmp(argv[i], "--pack") == 0)
            return true;
    return false;
}

bool ParsePackCommandLine(const std::vector<std::string>& args, TPackOptions& options, std::string& error)
{
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!optionsEnded && arg == "--")
            optionsEnded = true;
        else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            if (!TakeOption(args, i, options, error))
                return false;
        } else {
            options.HexNames.push_back(arg);  // an empty name fails the packer's name test
        }
    }
    if (options.Help)
        return true;
    if (options.HexNames.empty())
        error = FrontTexts::PackNoHexNamed;
    else if (options.Template.empty())
        error = FrontTexts::PackNoTemplateNamed;
    return error.empty();
}

int RunPackCommand(int argc, char** argv)
{
    TPackOptions options;
    std::string error;
    if (!ParsePackCommandLine(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
        ShowCommandLineError(error);
        return ExitBadCommandLine;
    }
    if (options.Help) {
        std::fputs(FrontTexts::PackUsage, stdout);
        return ExitOk;
    }
    return PackAll(options);
}
