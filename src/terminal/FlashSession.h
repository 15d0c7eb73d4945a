#pragma once

// One upload session from a terminal: the upload window's session, run by
// the real-time message loop on the port, as if Upload had been pressed.

#include "PortToOpen.h"
#include "Release.h"

#include <cstdio>

// Returns the exit code: uploaded, not prepared, port not opened or cancelled.
// With a report descriptor the session also reports its progress there
// (UnitReport.h), for the parent of several sessions at once.
int FlashRelease(const TRelease& release, const TPortToOpen& port, std::FILE* out, bool terminal,
                 int reportFd = -1);
