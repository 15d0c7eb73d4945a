#pragma once

// The exit codes of bootload-uploader.
enum TFrontExit {
    ExitOk = 0,  // uploaded to the end bytes, or inspected
    ExitNotPrepared = 1,  // the firmware cannot be prepared, or the image not written
    ExitBadCommandLine = 2,
    ExitPortNotOpened = 3,
    ExitNotARelease = 4,
    ExitPortLost = 5,  // the device went away, or the port failed, before the upload ended
    ExitUnitDied = 6,  // several ports: a unit's session ended by a signal, or could not start
    ExitLineTooNoisy = 7,  // the session started over as often as it may and stopped: the line is too noisy
    ExitNoAnnounce = 8,  // --timeout: no unit announced itself in time
    ExitCancelled = 130,
};
