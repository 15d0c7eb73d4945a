// bootload-uploader: flashes a packed release from a Linux terminal, with
// the same session the release's own upload window runs.

#include "CommandLine.h"
#include "Dialogs.h"
#include "FlashSession.h"
#include "FrontExit.h"
#include "PortChoice.h"
#include "Release.h"
#include "ReleaseInfo.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#ifndef BOOTLOAD_VERSION
#define BOOTLOAD_VERSION "unknown"
#endif

namespace {

bool ReadFile(const std::string& name, std::vector<uint8_t>& bytes)
{
    std::ifstream in(name, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    return !in.bad();
}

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

int Run(const TFrontOptions& options)
{
    std::vector<uint8_t> file;
    if (!ReadFile(options.Release, file)) {
        ShowErrorBox(("Release can't be open ! \n" + options.Release).c_str());
        return ExitNotARelease;
    }
    TRelease release;
    const TReleaseCheck check = ReadRelease(file.data(), file.size(), release);
    if (check != TReleaseCheck::Ok) {
        ShowErrorBox(ReleaseCheckMessage(check, options.Release, release.ContainerSize).c_str());
        return ExitNotARelease;
    }
    std::printf("%s\n", ReleaseTitle(release.VariantChar, release.VersionText).c_str());
    std::fflush(stdout);
    if (options.Info || !options.ImageOut.empty())
        return Inspect(options, release);

    TPortChoice port;
    if (!ChoosePort(options.Port, port)) {
        std::fprintf(stderr, "bootload-uploader: a port is COMn or a device path, not %s\n", options.Port.c_str());
        return ExitBadCommandLine;
    }
    return FlashRelease(release, port, stdout, isatty(STDOUT_FILENO) != 0);
}

}  // namespace

int main(int argc, char** argv)
{
    TFrontOptions options;
    std::string error;
    if (!ParseFrontCommandLine(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
        std::fprintf(stderr, "bootload-uploader: %s\n\n%s", error.c_str(), FrontUsage);
        return ExitBadCommandLine;
    }
    if (options.Help) {
        std::fputs(FrontUsage, stdout);
        return ExitOk;
    }
    if (options.Version) {
        std::printf("bootload-uploader %s\n", BOOTLOAD_VERSION);
        return ExitOk;
    }
    return Run(options);
}
