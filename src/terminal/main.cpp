// bootload-uploader: flashes a packed release from a Linux terminal, with
// the same session the release's own upload window runs.

#include "CommandLine.h"
#include "Dialogs.h"
#include "FlashSession.h"
#include "FormatString.h"
#include "FrontExit.h"
#include "FrontTexts.h"
#include "SeveralUnits.h"
#include "PackCommand.h"
#include "PortToOpen.h"
#include "PrintableText.h"
#include "ProcessStart.h"
#include "Release.h"
#include "ReleaseFile.h"
#include "ReleaseInfo.h"

#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

#ifndef BOOTLOAD_VERSION
// Taken only when the build passes no version of its own, so the version line always has a string
// to print.
#define BOOTLOAD_VERSION "unknown"
#endif

namespace {

// Both requests can come together: the description goes first, and if it fails its code is
// returned and no image is written.
int Inspect(const TFrontOptions& options, const TRelease& release)
{
    if (options.Info) {
        const int exitCode = DescribeRelease(release, options.PageSize, stdout);
        if (exitCode != ExitOk)
            return exitCode;
    }
    if (!options.ImageOut.empty())
        return WriteReleaseImage(release, options.ImageOut);
    return ExitOk;
}

// The release is read and checked before a port is looked at, so a bad file ends with
// ExitNotARelease whatever the ports are.
int Run(const TFrontOptions& options)
{
    std::vector<uint8_t> file;
    const TReleaseRead read = ReadReleaseFile(options.Release, file);
    if (read != TReleaseRead::Read) {
        const char* format =
            read == TReleaseRead::TooLarge ? FrontTexts::ReleaseTooLargeFormat : FrontTexts::ReleaseNotOpenedFormat;
        Dialogs::ShowErrorBox(FormatString(format, options.Release.c_str()).c_str());
        return ExitNotARelease;
    }
    TRelease release;
    const TReleaseCheck check = ReadRelease(file.data(), file.size(), release);
    if (check != TReleaseCheck::Ok) {
        // The release is used even after a failed check: its ContainerSize goes into the message.
        Dialogs::ShowErrorBox(ReleaseCheckMessage(check, options.Release, release.ContainerSize).c_str());
        return ExitNotARelease;
    }
    std::printf("%s\n", PrintableText(ReleaseTitle(release.VariantChar, release.VersionText)).c_str());
    // Into a pipe or file stdout is fully buffered; unflushed, the title could land behind later
    // stderr lines.
    std::fflush(stdout);
    // Inspecting ends here, so no port is chosen and nothing is flashed, even when ports were
    // named.
    if (options.Info || !options.ImageOut.empty())
        return Inspect(options, release);

    // Two ports or more take this way, which gets the release's path, not the parsed release.
    // ReportFd is passed on only in the single-port call below.
    if (options.Ports.size() > 1)
        return FlashSeveralUnits(options.Release, options.Ports, stdout, isatty(STDOUT_FILENO) != 0);
    TPortToOpen port;
    if (!ChoosePort(options.Port, port)) {
        std::fprintf(stderr, FrontTexts::BadPortFormat, options.Port.c_str());
        return ExitBadCommandLine;
    }
    return FlashRelease(release, port, stdout, isatty(STDOUT_FILENO) != 0, options.ReportFd);
}

int Main(int argc, char** argv)
{
    // Asked before the options are parsed, as the pack command takes the whole argv itself.
    if (IsPackCommand(argc, argv))
        return RunPackCommand(argc, argv);
    TFrontOptions options;
    std::string error;
    if (!ParseFrontCommandLine(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
        std::fprintf(stderr, FrontTexts::CommandLineErrorFormat, error.c_str(), FrontTexts::Usage);
        return ExitBadCommandLine;
    }
    // Help and version need no release file, but only count on a command line that parsed; with
    // both given, the usage wins.
    if (options.Help) {
        std::fputs(FrontTexts::Usage, stdout);
        return ExitOk;
    }
    if (options.Version) {
        std::printf(FrontTexts::VersionFormat, BOOTLOAD_VERSION);
        return ExitOk;
    }
    return Run(options);
}

}  // namespace

int main(int argc, char** argv)
{
    PrepareProcess();
    try {
        // bad_alloc derives from std::exception, so its handler must stay first or the general one
        // would take it. Both fall through to ExitNotPrepared.
        return Main(argc, argv);
    } catch (const std::bad_alloc&) {
        Dialogs::ShowErrorBox(FrontTexts::NotEnoughMemory);
    } catch (const std::exception& error) {
        Dialogs::ShowErrorBox(error.what());
    }
    return ExitNotPrepared;
}
