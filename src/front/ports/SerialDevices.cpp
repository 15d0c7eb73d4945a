#include "SerialDevices.h"

#include "SystemFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

// Since Linux 6.5 a UART's tty hangs below two devices of the serial core's
// own bus (its port and its controller), both bound to the core's drivers;
// the driver that tells the hardware is the one above them.
constexpr char SerialCoreBus[] = "serial-base";

// The UART type the kernel found (serial_core's PORT_UNKNOWN when it found
// none). A slot without a UART keeps its legacy I/O port and irq, so those
// do not tell.
constexpr char UartTypeFile[] = "/type";
constexpr int NoUart = 0;

bool ReadNumber(const std::string& path, long& value)
{
    std::string text;
    if (!ReadFirstLine(path, text) || text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text.c_str(), &end, 10);
    return errno == 0 && end != text.c_str() && *end == '\0';
}

// A built-in UART slot with no UART behind it. A tty that reads no type is
// not a serial core port, or one that cannot say: it is listed.
bool IsEmptyUartSlot(const std::string& ttyDir)
{
    long type = 0;
    return ReadNumber(ttyDir + UartTypeFile, type) && type == NoUart;
}

// The node's name under /dev: the kernel's DEVNAME, which may hold a folder.
std::string DeviceNodeName(const std::string& ttyDir, const std::string& ttyName)
{
    static const std::string Key = "DEVNAME=";
    std::string uevent;
    ReadSmallFile(ttyDir + "/uevent", uevent);
    for (size_t start = 0; start < uevent.size();) {
        size_t end = uevent.find('\n', start);
        if (end == std::string::npos)
            end = uevent.size();
        if (end - start > Key.size() && uevent.compare(start, Key.size(), Key) == 0)
            return uevent.substr(start + Key.size(), end - start - Key.size());
        start = end + 1;
    }
    std::string name = ttyName;
    std::replace(name.begin(), name.end(), '!', '/');  // sysfs writes a '/' in a name as '!'
    return name;
}

// Inside the folder root, not root itself.
bool Below(const std::string& path, const std::string& root)
{
    return path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

// From the tty's device up, the first driver that is not the serial core's.
std::string HardwareDriver(const std::string& deviceDir, const std::string& devicesRoot)
{
    for (std::string dir = deviceDir; Below(dir, devicesRoot); dir = FolderOf(dir)) {
        const std::string driver = LinkTarget(dir + "/driver");
        if (driver.empty())
            continue;
        const std::string bus = LastPart(FolderOf(FolderOf(driver)));  // .../bus/BUS/drivers/NAME
        if (bus != SerialCoreBus)
            return LastPart(driver);
    }
    return std::string();
}

// The USB device a port belongs to: up from the tty's device to the first
// folder with a vendor and a product id.
void ReadUsbDevice(const std::string& deviceDir, const std::string& devicesRoot, TSerialDevice& device)
{
    for (std::string dir = deviceDir; Below(dir, devicesRoot); dir = FolderOf(dir)) {
        std::string vendor;
        std::string product;
        if (!ReadFirstLine(dir + "/idVendor", vendor) || !ReadFirstLine(dir + "/idProduct", product))
            continue;
        device.Usb = true;
        device.VendorId = vendor;
        device.ProductId = product;
        ReadFirstLine(dir + "/serial", device.SerialNumber);
        ReadFirstLine(dir + "/product", device.Product);
        return;
    }
}

std::vector<std::string> LinksTo(const std::string& folder, const struct stat& node)
{
    std::vector<std::string> links;
    for (const std::string& name : FolderNames(folder)) {
        struct stat target;
        if (stat((folder + "/" + name).c_str(), &target) == 0 && SameNode(target, node))
            links.push_back(folder + "/" + name);
    }
    std::sort(links.begin(), links.end(), NaturalLess);
    return links;
}

void ReadNode(const TSerialRoots& roots, const TAccessCheck& access, TSerialDevice& device)
{
    struct stat node;
    if (stat(device.Path.c_str(), &node) != 0) {
        device.Access = errno == ENOENT ? TNodeAccess::Missing : TNodeAccess::Denied;
        return;
    }
    device.Access = access ? access(device.Path) : NodeAccess(device.Path);
    device.ById = LinksTo(roots.Dev + "/serial/by-id", node);
    device.ByPath = LinksTo(roots.Dev + "/serial/by-path", node);
}

bool ReadSerialDevice(const TSerialRoots& roots, const std::string& ttyName, const TAccessCheck& access,
                      TSerialDevice& device)
{
    const std::string ttyDir = roots.Sys + "/class/tty/" + ttyName;
    const std::string deviceDir = ResolvedPath(ttyDir + "/device");
    if (deviceDir.empty() || IsEmptyUartSlot(ttyDir))
        return false;
    const std::string devicesRoot = ResolvedPath(roots.Sys + "/devices");
    device.Path = roots.Dev + "/" + DeviceNodeName(ttyDir, ttyName);
    device.Driver = HardwareDriver(deviceDir, devicesRoot);
    ReadUsbDevice(deviceDir, devicesRoot, device);
    long latency = 0;
    if (ReadNumber(deviceDir + "/latency_timer", latency) && latency >= 0 && latency <= 0xFFFF)
        device.LatencyTimerMs = static_cast<int>(latency);
    ReadNode(roots, access, device);
    return true;
}

}  // namespace

std::vector<TSerialDevice> ListSerialDevices(const TSerialRoots& roots, const TAccessCheck& access)
{
    std::vector<TSerialDevice> devices;
    for (const std::string& ttyName : FolderNames(roots.Sys + "/class/tty")) {
        TSerialDevice device;
        if (ReadSerialDevice(roots, ttyName, access, device))
            devices.push_back(device);
    }
    std::sort(devices.begin(), devices.end(),
              [](const TSerialDevice& a, const TSerialDevice& b) { return NaturalLess(a.Path, b.Path); });
    return devices;
}

bool FindSerialDevice(const std::string& devicePath, const TSerialRoots& roots, TSerialDevice& found)
{
    const std::string node = ResolvedPath(devicePath);
    if (node.empty())
        return false;
    for (const TSerialDevice& device : ListSerialDevices(roots))
        if (ResolvedPath(device.Path) == node) {
            found = device;
            return true;
        }
    return false;
}
