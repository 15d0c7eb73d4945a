#pragma once

// The serial ports a unit could be on, as sysfs and /dev show them; none
// is opened. Listed: every tty the kernel ties to hardware (a USB adapter,
// a UART). Left out: pseudo-terminals, virtual consoles and the like, which
// sysfs keeps under devices/virtual with no device behind them, and the
// built-in UART slots the kernel makes whether or not a UART is there.

#include "NodeAccess.h"
#include "SerialRoots.h"

#include <string>
#include <vector>

struct TSerialDevice {
    std::string Path;                 // the device node: /dev/ttyUSB0
    std::string Driver;               // the driver of the port's hardware: ftdi_sio, cdc_acm, serial
    std::vector<std::string> ById;    // the links to it in /dev/serial/by-id
    std::vector<std::string> ByPath;  // and in /dev/serial/by-path
    bool Usb = false;                 // a USB adapter: the four below are its USB device's
    std::string VendorId;             // four hex digits, as the kernel writes them
    std::string ProductId;
    std::string SerialNumber;         // empty when the adapter has none
    std::string Product;
    int LatencyTimerMs = -1;          // the adapter's latency timer; -1 where it has none
    TNodeAccess Access = TNodeAccess::Missing;
};

// Every serial port there is, ordered by path (ttyS2 before ttyS10).
std::vector<TSerialDevice> ListSerialDevices(const TSerialRoots& roots, const TAccessCheck& access = NodeAccess);

// The listed device whose node the path leads to (a by-id link, a symlink
// to it, the node itself); false when none is.
bool FindSerialDevice(const std::string& devicePath, const TSerialRoots& roots, TSerialDevice& found);
