#pragma once

// One port as --list-ports prints it: the path first, then KEY=VALUE fields
// a script can grep for (serial=A50285BI, usb=0403:6001, may-open=no), on
// one line. Text from the device (its serial number and product) is quoted
// and escaped where needed: an adapter could otherwise send the terminal
// escape sequences or break the line.

#include "SerialDevices.h"

#include <string>

// The line, without its line end.
std::string SerialDeviceLine(const TSerialDevice& device);
