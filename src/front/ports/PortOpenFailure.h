#pragma once

// Why a serial port did not open, told from the errno of the open and what
// the node, /proc and the lock folders show, in one line for the user:
// no such device, permission denied (with the group to join where joining
// it would do), in use (by which process where that can be seen), not a
// serial port, or what the system said.

#include "NodeAccess.h"
#include "SerialRoots.h"

#include <string>

// The reason for the port at devicePath (the device the open was given:
// a COMn's mapped device, not its name). ids are the ones the open was
// decided by.
std::string PortOpenFailureReason(const std::string& devicePath, int error, const TSerialRoots& roots = TSerialRoots(),
                                  const TProcessIds& ids = ThisProcessIds());
