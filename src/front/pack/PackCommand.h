#pragma once

// bootload-uploader --pack HEX [HEX...] --template EXE [--out DIR]: releases
// packed on Linux by the Windows program's own packer (ReleasePacker.h),
// with its names, bytes and refusals. Paths are the host's, as given.

#include <string>
#include <vector>

// The exit codes of --pack beside ExitOk and ExitBadCommandLine, one for
// each kind of refusal (TPackResult), and one for a HEX file whose release
// this run has already written from another.
enum TPackExit {
    ExitPackBadName = 10,
    ExitPackTemplateNotRead = 11,
    ExitPackHexNotRead = 12,
    ExitPackHexTooLong = 13,
    ExitPackHexRefused = 14,
    ExitPackNoContainer = 15,
    ExitPackOutputNotWritten = 16,
    ExitPackSameRelease = 17,
};

struct TPackOptions {
    std::vector<std::string> HexNames;  // each tested and opened as given
    std::string Template;
    std::string OutputFolder;  // empty: the current folder
    bool Help = false;
};

// Whether the command line asks for packing: it holds "--pack" before any "--".
bool IsPackCommand(int argc, char** argv);

// False, with what is wrong, when the command line cannot be understood.
bool ParsePackCommandLine(const std::vector<std::string>& args, TPackOptions& options, std::string& error);

// Packs every HEX file, in order, even after one is refused; the exit code
// is ExitOk, or the first refusal's. A HEX file that gives the name of a
// release packed before it in the run is refused, that release kept.
int RunPackCommand(int argc, char** argv);
