// The process as a test sets it: its command line, its end and its file.

#include "Desktop.h"
#include "DesktopParts.h"
#include "Process.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

// One instance, reached through State(), holds what the setters below store and the Process
// functions read.
struct TProcessState {
    std::vector<std::string> CommandLine;
    std::function<void(int)> EndProcess;
    std::string ExecutablePath;
};

TProcessState& State() { return DesktopParts::StateOf<TProcessState>(); }

}  // namespace

// Also drops the end hook, so a later Process::End goes straight to exit.
void DesktopParts::ResetProcess() { State() = TProcessState{}; }

namespace Desktop {

void SetCommandLine(std::vector<std::string> parameters) { State().CommandLine = std::move(parameters); }
void SetEndProcess(std::function<void(int)> endProcess) { State().EndProcess = std::move(endProcess); }
void SetExecutableFile(std::string path) { State().ExecutablePath = std::move(path); }
// The reference is to the stored string itself, so a later SetExecutableFile or reset changes what
// it shows.
const std::string& ExecutableFile() { return State().ExecutablePath; }

}  // namespace Desktop

void Process::End(int exitCode)
{
    // A hook that returns does not keep the process alive: control falls through to exit.
    if (State().EndProcess)
        State().EndProcess(exitCode);
    std::fflush(nullptr);
    std::exit(exitCode);
}

int Process::ParamCount() { return static_cast<int>(State().CommandLine.size()); }

std::string Process::ParamStr(int index)
{
    // Parameters count from 1: with two set, index 2 reads element 1, while 0 and 3 give an empty
    // string.
    if (index < 1 || index > ParamCount())
        return "";
    return State().CommandLine[static_cast<size_t>(index - 1)];
}
