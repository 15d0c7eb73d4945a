#pragma once

// Several units flashed at once, one on each port: a session a port, each
// the single-port program itself in a child process, which reports its
// progress on a pipe (UnitReport.h). Esc, Ctrl-C, a termination or hang-up
// signal cancels every session. The result is 0 only when every unit
// received the whole firmware, else the worst unit's exit code.

#include "CommandLine.h"
#include "PortToOpen.h"

#include <cstdio>
#include <string>
#include <vector>

// Runs a session on each port (resolved, none twice: PortResolution.h) and
// prints the closing table; quiet, only the sessions' messages and the table.
// With json, JSON Lines on out and the table on stderr.
int FlashSeveralUnits(const TFrontOptions& options, const std::vector<TPortToOpen>& choices, std::FILE* out,
                      bool terminal);
