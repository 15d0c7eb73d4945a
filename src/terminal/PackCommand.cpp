#include "PackCommand.h"

#include "Dialogs.h"
#include "FormatString.h"
#include "FrontExit.h"
#include "FrontTexts.h"
#include "ReleasePacker.h"
#include "StagedFile.h"

#include <cstdio>
#include <cstring>

namespace {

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

// The value of an option that takes one; false, with what is wrong, when it is missing or given twice.
bool TakeValue(const std::vector<std::string>& args, size_t& i, std::string& value, std::string& error)
{
    const std::string& option = args[i];
    if (i + 1 >= args.size() || args[i + 1].empty()) {
        error = FormatString(FrontTexts::OptionWithoutValueFormat, option.c_str());
        return false;
    }
    if (!value.empty()) {
        error = FormatString(FrontTexts::PackOptionTwiceFormat, option.c_str());
        return false;
    }
    value = args[++i];
    return true;
}

int PackAll(const TPackOptions& options)
{
    int exitCode = ExitOk;
    for (const std::string& hex : options.HexNames) {
        TPackJob job;
        job.HexName = hex.c_str();
        job.TemplatePath = options.Template.c_str();
        job.OutputFolder = options.OutputFolder.empty() ? nullptr : options.OutputFolder.c_str();
        TStagedPackFiles files(TStagedPaths::Host);
        const TPackOutcome outcome = PackRelease(job, files);
        if (outcome.Result == PackOk) {
            std::printf(FrontTexts::PackedLineFormat, outcome.OutputPath);
            std::fflush(stdout);
            continue;
        }
        Dialogs::ShowErrorBox(outcome.Message);
        if (exitCode == ExitOk)
            exitCode = ExitCodeOf(outcome.Result);
    }
    return exitCode;
}

}  // namespace

bool IsPackCommand(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--pack") == 0)
            return true;
    return false;
}

bool ParsePackCommandLine(const std::vector<std::string>& args, TPackOptions& options, std::string& error)
{
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--pack")
            continue;
        if (arg == "--help" || arg == "-h") {
            options.Help = true;
        } else if (arg == "--template") {
            if (!TakeValue(args, i, options.Template, error))
                return false;
        } else if (arg == "--out") {
            if (!TakeValue(args, i, options.OutputFolder, error))
                return false;
        } else if (arg.size() > 1 && arg[0] == '-') {
            error = FormatString(FrontTexts::UnknownOptionFormat, arg.c_str());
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
        std::fprintf(stderr, FrontTexts::CommandLineErrorFormat, error.c_str(), FrontTexts::PackUsage);
        return ExitBadCommandLine;
    }
    if (options.Help) {
        std::fputs(FrontTexts::PackUsage, stdout);
        return ExitOk;
    }
    return PackAll(options);
}
