/*
 * Ends the process with its output flushed, and reads arguments by 1-based index, past the program
 * name.
 */
#include "Process.h"

#include <cstdio>
#include <cstdlib>

void Process::End(int exitCode)
{
    std::fflush(nullptr);
    std::exit(exitCode);
}

int Process::ParamCount() { return __argc > 0 ? __argc - 1 : 0; }

std::string Process::ParamStr(int index)
{
    if (index < 1 || index >= __argc)
        return "";
    return __argv[index];
}
