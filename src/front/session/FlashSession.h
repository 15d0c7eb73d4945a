#pragma once

// One upload session from a terminal: the upload window's session, ticked
// from the terminal's own wait on the port, as if Upload had been pressed.

#include "PortToOpen.h"
#include "Release.h"

#include <cstdio>

struct TFlashOptions {
    // With a report descriptor the session also reports its progress there
    // (UnitReport.h), for the parent of several sessions at once.
    int ReportFd = -1;
    // A station's unit after the first on its port: the session waits for a
    // bootloader's announce first (AnnounceGate.h).
    bool AfterUnit = false;
    // Seconds to wait for the unit's announce; 0: as long as it takes.
    long TimeoutS = 0;
    // Only errors and the result line: no stages, no progress.
    bool Quiet = false;
    // JSON Lines on out (JsonView.h); the texts for people go to stderr.
    bool Json = false;
};

// Returns the exit code: uploaded, not prepared, port not opened, no unit
// announced in time, or cancelled.
int FlashRelease(const TRelease& release, const TPortToOpen& port, std::FILE* out, bool terminal,
                 const TFlashOptions& options = {});
