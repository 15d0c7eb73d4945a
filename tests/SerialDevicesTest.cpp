// The serial ports --list-ports shows, found in a system tree laid out as
// the kernel and udev lay theirs out, and the line it prints for each.

#include "SerialDeviceLine.h"
#include "SerialDevices.h"
#include "SlowAdapter.h"
#include "SerialTreeSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

const std::string Hub = "sys/devices/pci0000:00/0000:00:14.0/usb1";
const std::string Ftdi = Hub + "/1-1";
const std::string FtdiPort = Ftdi + "/1-1:1.0/ttyUSB0";
const std::string Acm = Hub + "/1-2";
const std::string Uart = "sys/devices/pnp0/00:04";

void UsbDevice(const TSerialTree& tree, const std::string& dir, const char* vendor, const char* product,
               const char* serial, const char* name)
{
    tree.File(dir + "/idVendor", std::string(vendor) + "\n");
    tree.File(dir + "/idProduct", std::string(product) + "\n");
    if (serial != nullptr)
        tree.File(dir + "/serial", std::string(serial) + "\n");
    tree.File(dir + "/product", std::string(name) + "\n");
}

// An FTDI adapter (a usb-serial port below its interface), a CDC-ACM
// board (the tty right below its interface), a UART found at boot as
// Linux 6.5 and later hang it (port and controller devices of the serial
// core between tty and hardware), an empty UART slot as older kernels show
// it (irq and I/O port set, no UART), and ttys with no hardware.
class SerialListing : public ::testing::Test {
protected:
    void SetUp() override
    {
        UsbDevice(Tree, Hub, "1d6b", "0002", "0000:00:14.0", "xHCI Host Controller");
        UsbDevice(Tree, Ftdi, "0403", "6001", "A50285BI", "FT232R USB UART");
        Tree.Driver(Ftdi + "/1-1:1.0", "usb", "ftdi_sio");
        Tree.Driver(FtdiPort, "usb-serial", "ftdi_sio");
        Tree.File(FtdiPort + "/latency_timer", "16\n");
        Tree.Tty(FtdiPort, "ttyUSB0");

        UsbDevice(Tree, Acm, "2341", "0043", "85736323838351F0B0B1", "Arduino Uno");
        Tree.Driver(Acm + "/1-2:1.0", "usb", "cdc_acm");
        Tree.Tty(Acm + "/1-2:1.0", "ttyACM0");

        Tree.Driver(Uart, "pnp", "serial");
        Tree.Driver(Uart + "/00:04:0", "serial-base", "ctrl");
        Tree.Driver(Uart + "/00:04:0/00:04:0.0", "serial-base", "port");
        Tree.Tty(Uart + "/00:04:0/00:04:0.0", "ttyS0");
        Tree.File(Uart + "/00:04:0/00:04:0.0/tty/ttyS0/type", "4\n");

        Tree.Driver("sys/devices/platform/serial8250", "platform", "serial8250");
        Tree.Tty("sys/devices/platform/serial8250", "ttyS1");
        Tree.File("sys/devices/platform/serial8250/tty/ttyS1/type", "0\n");
        Tree.File("sys/devices/platform/serial8250/tty/ttyS1/irq", "3\n");
        Tree.File("sys/devices/platform/serial8250/tty/ttyS1/port", "0x2F8\n");

        for (const char* name : {"ptyp0", "ttyp0", "tty1", "console", "ptmx"}) {
            Tree.Tty("", name);
            Tree.File(std::string("dev/") + name, "");
        }
        for (const char* name : {"ttyUSB0", "ttyACM0", "ttyS0", "ttyS1"})
            Tree.File(std::string("dev/") + name, "");
        Tree.Link("dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "dev/ttyUSB0");
        Tree.Link("dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0", "dev/ttyUSB0");
        Tree.Link("dev/serial/by-path/pci-0000:00:14.0-usbv2-0:1:1.0-port0", "dev/ttyUSB0");
        Tree.Link("dev/serial/by-id/usb-Arduino__www.arduino.cc__0043_85736323838351F0B0B1-if00", "dev/ttyACM0");
        Tree.Link("dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0", "dev/ttyACM0");
        Tree.Link("dev/serial/by-id/usb-Prolific_USB-Serial_Controller-if00-port0", "dev/ttyUSB7");  // unplugged
    }

    // The lines, with the tree's dev folder written as /dev; ttyS0 may not be opened.
    std::vector<std::string> Lines()
    {
        const std::string dev = Tree.Path("dev");
        auto access = [dev](const std::string& path) {
            return path == dev + "/ttyS0" ? TNodeAccess::Denied : TNodeAccess::ReadWrite;
        };
        std::vector<std::string> lines;
        for (const TSerialDevice& device : ListSerialDevices(Tree.Roots(), access)) {
            std::string line = SerialDeviceLine(device);
            for (size_t at = line.find(dev); at != std::string::npos; at = line.find(dev, at + 4))
                line.replace(at, dev.size(), "/dev");
            lines.push_back(line);
        }
        return lines;
    }

    TSerialTree Tree;
};

TEST_F(SerialListing, ListsAdaptersAndUartsWithTheirNamesAndNothingElse)
{
    const std::vector<std::string> expected = {
        "/dev/ttyACM0 driver=cdc_acm usb=2341:0043 serial=85736323838351F0B0B1 product=\"Arduino Uno\" may-open=yes"
        " by-id=/dev/serial/by-id/usb-Arduino__www.arduino.cc__0043_85736323838351F0B0B1-if00"
        " by-path=/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0",
        "/dev/ttyS0 driver=serial may-open=no",
        "/dev/ttyUSB0 driver=ftdi_sio usb=0403:6001 serial=A50285BI product=\"FT232R USB UART\" latency-timer=16ms"
        " may-open=yes by-id=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"
        " by-path=/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0"
        " by-path=/dev/serial/by-path/pci-0000:00:14.0-usbv2-0:1:1.0-port0",
    };
    EXPECT_EQ(Lines(), expected);
}

// udev has not made the node (or took it away first): the port is still
// listed, as one that cannot be opened, and its stale link names nothing.
TEST_F(SerialListing, APortWithoutItsNodeIsListedAsMissing)
{
    std::remove(Tree.Path("dev/ttyACM0").c_str());
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0],
              "/dev/ttyACM0 driver=cdc_acm usb=2341:0043 serial=85736323838351F0B0B1 product=\"Arduino Uno\""
              " may-open=missing");
}

// The node takes the kernel's DEVNAME, which may lie in a folder of /dev.
TEST_F(SerialListing, TheNodeIsWhereTheKernelNamesIt)
{
    Tree.Driver(Hub + "/1-3/1-3:1.0", "usb", "cdc_acm");
    UsbDevice(Tree, Hub + "/1-3", "1546", "01a8", nullptr, "u-blox GNSS receiver");
    Tree.Tty(Hub + "/1-3/1-3:1.0", "ttyACM1");
    Tree.File(Hub + "/1-3/1-3:1.0/tty/ttyACM1/uevent", "MAJOR=166\nMINOR=1\nDEVNAME=gnss/ttyACM1\n");
    Tree.File("dev/gnss/ttyACM1", "");
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "/dev/gnss/ttyACM1 driver=cdc_acm usb=1546:01a8 product=\"u-blox GNSS receiver\" may-open=yes");
}

TEST(SerialListingOfNothing, AMissingTreeListsNoPort)
{
    TSerialRoots roots;
    roots.Sys = "/nonexistent/sys";
    roots.Dev = "/nonexistent/dev";
    EXPECT_TRUE(ListSerialDevices(roots).empty());
}

// What an adapter says of itself is its maker's text: kept whole, and
// never able to break the line or reach the terminal as a control code.
struct TLineCase {
    const char* Name;
    std::string Serial;
    std::string Product;
    std::string Fields;  // what follows usb=0403:6001
};

void PrintTo(const TLineCase& c, std::ostream* os) { *os << c.Name; }

class DeviceLine : public ::testing::TestWithParam<TLineCase> {};

TEST_P(DeviceLine, QuotesAndEscapesWhatTheDeviceSays)
{
    TSerialDevice device;
    device.Path = "/dev/ttyUSB3";
    device.Driver = "ftdi_sio";
    device.Usb = true;
    device.VendorId = "0403";
    device.ProductId = "6001";
    device.SerialNumber = GetParam().Serial;
    device.Product = GetParam().Product;
    device.Access = TNodeAccess::Denied;
    EXPECT_EQ(SerialDeviceLine(device),
              "/dev/ttyUSB3 driver=ftdi_sio usb=0403:6001" + GetParam().Fields + " may-open=no");
}

INSTANTIATE_TEST_SUITE_P(
    Values, DeviceLine,
    ::testing::Values(TLineCase{"Plain", "FT4ABCDE", "FT232R", " serial=FT4ABCDE product=FT232R"},
                      TLineCase{"NoSerialNoProduct", "", "", ""},
                      TLineCase{"Spaces", "AB CD", "USB <-> Serial", " serial=\"AB CD\" product=\"USB <-> Serial\""},
                      TLineCase{"QuoteAndBackslash", "A\"1", "C:\\x", " serial=\"A\\\"1\" product=\"C:\\\\x\""},
                      TLineCase{"ControlCodes", "X\nY", "\x1b[2J", " serial=\"X\\x0aY\" product=\"\\x1b[2J\""},
                      TLineCase{"NotAscii", "1", "\xc3\x9c", " serial=1 product=\"\\xc3\\x9c\""}),
    [](const ::testing::TestParamInfo<TLineCase>& info) { return std::string(info.param.Name); });

}  // namespace

// An adapter whose latency timer stays long is told once, with its cost;
// a short timer, or a port with none, says nothing.
TEST_F(SerialListing, ASlowAdapterIsToldWithWhatItCosts)
{
    const std::string warning = SlowAdapterWarning(Tree.Path("dev/ttyUSB0"), Tree.Roots(), [] { return 768; });
    EXPECT_NE(warning.find("latency timer of 16 ms"), std::string::npos) << warning;
    EXPECT_NE(warning.find("about 12 s more for these 768 blocks"), std::string::npos) << warning;
    EXPECT_NE(warning.find("/sys/bus/usb-serial/devices/ttyUSB0/latency_timer"), std::string::npos) << warning;
    EXPECT_NE(warning.find("DRIVER==\"ftdi_sio\""), std::string::npos) << warning;
    EXPECT_EQ(SlowAdapterWarning(Tree.Path("dev/ttyACM0"), Tree.Roots(), [] { return 768; }), "");
    Tree.File(FtdiPort + "/latency_timer", "1\n");
    EXPECT_EQ(SlowAdapterWarning(Tree.Path("dev/ttyUSB0"), Tree.Roots(), [] { return 768; }), "");
}
