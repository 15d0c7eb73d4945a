#pragma once

// What bootload-uploader says about serial ports: the lines of
// --list-ports, its complaints about a --port that names an adapter, and
// why a port did not open (printed on the line after the Windows box's
// "Port ... can't be open !").

namespace PortTexts {

// --list-ports: a line a port, its path first, then KEY=VALUE fields, a
// field left out where the port has no such thing; a value with a space,
// a quote, a backslash or a byte outside printable ASCII is quoted, with
// \" \\ and \xHH inside
constexpr char FieldFormat[] = " %s=%s";  // the key, the value
constexpr char DriverKey[] = "driver";
constexpr char UsbKey[] = "usb";
constexpr char UsbIdsFormat[] = "%s:%s";  // the vendor and product ids
constexpr char SerialKey[] = "serial";
constexpr char ProductKey[] = "product";
constexpr char LatencyTimerKey[] = "latency-timer";
constexpr char LatencyTimerFormat[] = "%dms";
constexpr char MayOpenKey[] = "may-open";
constexpr char MayOpenYes[] = "yes";
constexpr char MayOpenNo[] = "no";
constexpr char MayOpenMissing[] = "missing";  // sysfs has the port, /dev has no node for it
constexpr char ByIdKey[] = "by-id";
constexpr char ByPathKey[] = "by-path";
constexpr char NoPortsFound[] = "bootload-uploader: no serial ports found\n";

// --port naming an adapter by its serial number or VID:PID[:SERIAL]
constexpr char NoPortMatchesFormat[] = "bootload-uploader: no serial port matches %s\n";
// the value, how many; then their --list-ports lines
constexpr char AmbiguousPortFormat[] = "bootload-uploader: %s matches %d serial ports; give one by its path:\n";

// why a port did not open: the box's text, then the reason on its own line
constexpr char BoxAndReasonFormat[] = "%s \n%s";
constexpr char NoSuchDeviceFormat[] = "%s: no such device (unplugged, or another name)";
constexpr char NotSerialPortFormat[] = "%s: not a serial port";
// the path, then as ls -l shows the node: its mode, owner and group; then the group again
constexpr char JoinGroupFormat[] =
    "%s: permission denied (%s %s %s); join its group: sudo usermod -aG %s $USER, then log in again";
constexpr char PermissionDeniedFormat[] = "%s: permission denied (%s %s %s)";  // path, mode, owner, group
constexpr char InUseByFormat[] = "%s: in use by %s";                         // the path, its holders
constexpr char InUseFormat[] = "%s: in use by another program";
constexpr char HolderFormat[] = "process %d (%s)";  // its pid and name
constexpr char NamelessHolderFormat[] = "process %d";
constexpr char HolderSeparator[] = ", ";
constexpr char OtherFailureFormat[] = "%s: %s";  // the path, what the system said
constexpr char UnsaidFailureFormat[] = "%s: the system did not say why";

// The path, its latency timer twice, the seconds it costs, the blocks, the
// tty's name, the driver.
constexpr char SlowAdapterFormat[] =
    "bootload-uploader: the USB adapter on %s keeps a latency timer of %d ms: each block's answer waits up to\n"
    "  %d ms, about %.0f s more for these %d blocks. To lower it, as root: echo 1 >\n"
    "  /sys/bus/usb-serial/devices/%s/latency_timer, or for good a udev rule such as\n"
    "  ACTION==\"add\", SUBSYSTEM==\"usb-serial\", DRIVER==\"%s\", ATTR{latency_timer}=\"1\"\n";

}  // namespace PortTexts
