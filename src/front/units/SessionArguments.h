#pragma once

// What a unit's session in its child process is told beyond its release
// and port: the front's options that change how one session runs, built
// here for several units at once and for the station alike.

#include "CommandLine.h"

#include <string>
#include <vector>

// afterUnit: a station's session after a unit on its port, behind the gate.
std::vector<std::string> SessionArguments(const TFrontOptions& front, bool afterUnit);
