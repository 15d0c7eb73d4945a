// bootload-uploader: flashes a packed release from a Linux terminal, with
// the same session the release's own upload window runs.

#include "CommandLine.h"
#include "Dialogs.h"
#include "FlashSession.h"
#include "ExitCodes.h"
#include "FormatString.h"
#include "FrontExit.h"
#include "FrontTexts.h"
#include "JsonLines.h"
#include "SeveralUnits.h"
#include "Station.h"
#include "PackCommand.h"
#include "PortResolution.h"
#include "PortTexts.h"
#include "PortToOpen.h"
#include "PrintableText.h"
#include "ProcessStart.h"
#include "Release.h"
#include "ReleaseFile.h"
#include "ReleaseInfo.h"
#include "SerialDeviceLine.h"
#include "SerialDevices.h"
#include "SerialRoots.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

#ifndef BOOTLOAD_VERSION
#define BOOTLOAD_VERSION "unknown"
#endif

namespace {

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

// Every serial port a unit could be on, a line each; none is opened. A
// list cut short by a full disk says so; a reader that took what it wanted
// and left (| head -1) is no failure.
int ListPorts()
{
    const std::vector<TSerialDevice> devices = ListSerialDevices(SystemSerialRoots());
    if (devices.empty())
        std::fputs(PortTexts::NoPortsFound, stderr);
    for (const TSerialDevice& device : devices)
        std::printf("%s\n", SerialDeviceLine(device).c_str());
    if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && errno != EPIPE) {
        std::fprintf(stderr, FrontTexts::PortListNotWrittenFormat, std::strerror(errno));
        return ExitNotPrepared;
    }
    return ExitOk;
}

// With --json, a run that ends before any session still gives each port
// its one result line, as a session's end does.
int EndedEarly(const TFrontOptions& options, int exitCode)
{
    if (!options.Json)
        return exitCode;
    std::vector<std::string> names = options.Ports;
    if (names.empty())
        names.push_back(SessionPortValue(""));
    for (const std::string& name : names) {
        TPortToOpen port;
        const std::string shown = ChoosePort(name, port) ? port.Name : name;  // the settings' port as COMn
        std::fputs(JsonResultLine(shown, exitCode, 0, 0, 0.0).c_str(), stdout);
    }
    std::fflush(stdout);
    return exitCode;
}

// The release read and checked; else its box said why, and the code.
int LoadRelease(const std::string& name, std::vector<uint8_t>& file, TRelease& release)
{
    int error = 0;
    const TReleaseRead read = ReadReleaseFile(name, file, error);
    if (read == TReleaseRead::TooLarge) {
        Dialogs::ShowErrorBox(FormatString(FrontTexts::ReleaseTooLargeFormat, name.c_str()).c_str());
        return ExitNotARelease;
    }
    if (read != TReleaseRead::Read) {
        const std::string box = FormatString(FrontTexts::ReleaseNotOpenedFormat, name.c_str());
        const std::string reason = ReleaseNotOpenedReason(name, error);
        Dialogs::ShowErrorBox(FormatString(FrontTexts::BoxAndReasonFormat, box.c_str(), reason.c_str()).c_str());
        return ExitNotARelease;
    }
    const TReleaseCheck check = ReadRelease(file.data(), file.size(), release);
    if (check != TReleaseCheck::Ok) {
        Dialogs::ShowErrorBox(ReleaseCheckMessage(check, name, release.ContainerSize).c_str());
        return ExitNotARelease;
    }
    return ExitOk;
}

// Several ports at once, or a station on one or more: the ports given,
// else the one a single session opens.
int SeveralSessions(const TFrontOptions& options, const TRelease& release)
{
    std::vector<std::string> names = options.Ports;
    if (names.empty())
        names.push_back(SessionPortValue(""));
    std::vector<TPortToOpen> ports;
    const int resolved = ResolvePorts(names, ports);
    if (resolved != ExitOk)
        return EndedEarly(options, resolved);
    if (options.Station)
        return RunStation(options, release, ports, stdout);
    return FlashSeveralUnits(options, ports, stdout, isatty(STDOUT_FILENO) != 0);
}

int Run(const TFrontOptions& options)
{
    std::vector<uint8_t> file;
    TRelease release;
    const int loaded = LoadRelease(options.Release, file, release);
    if (loaded != ExitOk)
        return EndedEarly(options, loaded);
    // With --json stdout is the scripts': the title is for people.
    if (!options.Quiet || options.Info) {
        std::FILE* title = options.Json && !options.Info ? stderr : stdout;
        std::fprintf(title, "%s\n", PrintableText(ReleaseTitle(release.VariantChar, release.VersionText)).c_str());
        std::fflush(title);
    }
    if (options.Info || !options.ImageOut.empty())
        return Inspect(options, release);

    if (options.Station || options.Ports.size() > 1)
        return SeveralSessions(options, release);
    TPortToOpen port;
    const int resolved = ResolvePort(SessionPortValue(options.Port), SystemSerialRoots(), port);
    if (resolved != ExitOk)
        return EndedEarly(options, resolved);
    TFlashOptions flash;
    flash.ReportFd = options.ReportFd;
    flash.Quiet = options.Quiet;
    flash.Json = options.Json;
    flash.AfterUnit = options.AfterUnit;
    flash.TimeoutS = options.TimeoutS;
    return FlashRelease(release, port, stdout, isatty(STDOUT_FILENO) != 0, flash);
}

int Main(int argc, char** argv)
{
    if (IsPackCommand(argc, argv))
        return RunPackCommand(argc, argv);
    TFrontOptions options;
    std::string error;
    if (!ParseFrontCommandLine(std::vector<std::string>(argv + 1, argv + argc), options, error, IsUnitSession())) {
        ShowCommandLineError(error);
        return ExitBadCommandLine;
    }
    if (options.Help) {
        std::printf("%s%s", FrontTexts::Usage, ExitCodesHelp().c_str());
        return ExitOk;
    }
    if (options.Version) {
        std::printf(FrontTexts::VersionFormat, BOOTLOAD_VERSION);
        return ExitOk;
    }
    if (options.ListPorts)
        return ListPorts();
    return Run(options);
}

}  // namespace

int main(int argc, char** argv)
{
    PrepareProcess();
    try {
        return Main(argc, argv);
    } catch (const std::bad_alloc&) {
        Dialogs::ShowErrorBox(FrontTexts::NotEnoughMemory);
    } catch (const std::exception& error) {
        Dialogs::ShowErrorBox(error.what());
    }
    return ExitNotPrepared;
}
