#include "Process.h"

#include <cstdio>
#include <cstdlib>

void EndProcess(int exitCode)
{
    std::fflush(nullptr);
    std::exit(exitCode);
}

int ParamCount() { return __argc > 0 ? __argc - 1 : 0; }

std::string ParamStr(int index)
{
    if (index < 1 || index >= __argc)
        return "";
    return __argv[index];
}
