// A --port value that names an adapter by its serial number or its ids,
// matched over a listing: the device found, none, or every candidate.

#include "PortMatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Sets only what a match can be made on, the path, the two ids and the serial number, and leaves
// other fields at their defaults. An empty serial means the adapter reports none, as with ttyUSB3
// below.
TSerialDevice Usb(const char* path, const char* vendor, const char* product, const char* serial)
{
    TSerialDevice device;
    device.Path = path;
    device.Usb = true;
    device.VendorId = vendor;
    device.ProductId = product;
    device.SerialNumber = serial;
    return device;
}

TSerialDevice Uart(const char* path)
{
    TSerialDevice device;
    device.Path = path;
    return device;
}

// Two clones with the serial number the clones share, a genuine FT231X,
// a board, an adapter without a serial number and a UART.
const std::vector<TSerialDevice> Devices = {
    Usb("/dev/ttyACM0", "2341", "0043", "85736323838351F0B0B1"),
    Uart("/dev/ttyS0"),
    Usb("/dev/ttyUSB0", "0403", "6001", "A50285BI"),
    Usb("/dev/ttyUSB1", "0403", "6001", "A50285BI"),
    Usb("/dev/ttyUSB2", "0403", "6015", "DN02ABCD"),
    Usb("/dev/ttyUSB3", "1a86", "7523", ""),
};

// Name becomes the last part of the test's name, so gtest needs it unique and free of spaces and
// punctuation.
struct TMatchCase {
    const char* Name;
    std::string Value;
    TPortMatchResult Result;
    std::vector<std::string> Paths;  // Found: the one; Ambiguous: the candidates
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of TMatchCase;
// a failure then shows the case's name instead of the raw bytes of the struct.
void PrintTo(const TMatchCase& c, std::ostream* os) { *os << c.Name; }

class PortMatch : public ::testing::TestWithParam<TMatchCase> {};

TEST_P(PortMatch, FindsTheAdapterItNames)
{
    const TPortMatch match = MatchPort(GetParam().Value, Devices);
    EXPECT_EQ(match.Result, GetParam().Result);
    std::vector<std::string> paths;
    if (match.Result == TPortMatchResult::Found)
        paths.push_back(match.Path);
    // Candidates are added whatever the result, so a Found, None or NotAName that also fills
    // Candidates fails here. The comparison is by order too: an ambiguous match has to give its
    // devices in the order of the listing.
    for (const TSerialDevice& candidate : match.Candidates)
        paths.push_back(candidate.Path);
    EXPECT_EQ(paths, GetParam().Paths);
}

using R = TPortMatchResult;

// A serial number has to match whole but in either case: dn02abcd finds ttyUSB2, DN02 finds
// nothing. With ids and a serial number, one device must fit both: 0403:6001 fits ttyUSB0 and
// ttyUSB1, DN02ABCD only ttyUSB2, so together they give None. An empty serial after the second
// colon does not match ttyUSB3, which has none. 403:6015 lacks a digit and is looked up as a
// serial number, hence None rather than NotAName.
INSTANTIATE_TEST_SUITE_P(
    Values, PortMatch,
    ::testing::Values(
        TMatchCase{"Serial", "DN02ABCD", R::Found, {"/dev/ttyUSB2"}},
        TMatchCase{"SerialInOtherCase", "dn02abcd", R::Found, {"/dev/ttyUSB2"}},
        TMatchCase{"LongSerial", "85736323838351F0B0B1", R::Found, {"/dev/ttyACM0"}},
        TMatchCase{"SerialTwoAdaptersShare", "A50285BI", R::Ambiguous, {"/dev/ttyUSB0", "/dev/ttyUSB1"}},
        TMatchCase{"SerialOfNone", "FT0XYZ", R::None, {}},
        TMatchCase{"PartOfASerial", "DN02", R::None, {}},
        TMatchCase{"VidPid", "0403:6015", R::Found, {"/dev/ttyUSB2"}},
        TMatchCase{"VidPidUpperCase", "1A86:7523", R::Found, {"/dev/ttyUSB3"}},
        TMatchCase{"VidPidTwoAdaptersShare", "0403:6001", R::Ambiguous, {"/dev/ttyUSB0", "/dev/ttyUSB1"}},
        TMatchCase{"VidPidOfNone", "0403:6010", R::None, {}},
        TMatchCase{"VidPidSerial", "2341:0043:85736323838351f0b0b1", R::Found, {"/dev/ttyACM0"}},
        TMatchCase{"VidPidSerialStillShared", "0403:6001:A50285BI", R::Ambiguous, {"/dev/ttyUSB0", "/dev/ttyUSB1"}},
        TMatchCase{"VidPidOfOneSerialOfAnother", "0403:6001:DN02ABCD", R::None, {}},
        TMatchCase{"VidPidEmptySerial", "1a86:7523:", R::None, {}},
        TMatchCase{"ShortIdsAreASerial", "403:6015", R::None, {}},
        TMatchCase{"Empty", "", R::None, {}},
        TMatchCase{"Path", "/dev/ttyUSB2", R::NotAName, {}},
        TMatchCase{"PathOfALink", "/dev/serial/by-id/usb-FTDI_FT231X_USB_UART_DN02ABCD-if00-port0", R::NotAName, {}},
        TMatchCase{"ComPort", "COM3", R::NotAName, {}},
        TMatchCase{"ComPortLowerCase", "com12", R::NotAName, {}},
        TMatchCase{"ComWithoutNumberIsASerial", "COM", R::None, {}}),
    [](const ::testing::TestParamInfo<TMatchCase>& info) { return std::string(info.param.Name); });

}  // namespace
