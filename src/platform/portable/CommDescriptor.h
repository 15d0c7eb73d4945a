#pragma once

// The terminal device behind an open port handle, for a caller on this side
// that waits on the port itself (poll) rather than through the Comm calls.

#include "Comm.h"

namespace Comm {

// The port's file descriptor; -1 when the handle is not open. The port
// keeps it: the caller never closes it.
int Descriptor(TComHandle port);

}  // namespace Comm
