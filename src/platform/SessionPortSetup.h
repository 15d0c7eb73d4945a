#pragma once

// A port just opened, set up for one session with the bootloader, and
// given back as it was found after it. Both fronts do it through here:
// the main window around its upload window, bootload-uploader around its
// session.

#include "Comm.h"

namespace SessionPortSetup {

// The read time-out (applied), the line, the event character, the driver's
// queues and the event mask; saved gets the port's own time-outs.
void Apply(TComHandle port, TCommTimeouts& applied, TCommTimeouts& saved);

// Pending reads aborted, the port's own time-outs written back, closed.
void Close(TComHandle port, const TCommTimeouts& saved);

}  // namespace SessionPortSetup
