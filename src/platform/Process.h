#pragma once

#include <string>

namespace Process {

// Ends the process at once through the runtime's normal exit.
[[noreturn]] void End(int exitCode);

// The command line's parameters, not counting the program's name.
int ParamCount();
std::string ParamStr(int index);  // 1 is the first parameter

}  // namespace Process
