// Why a port did not open, told from the open's errno and what the node,
// /proc and the lock folders show. The port is a real terminal device (a
// pty's device end) behind the tree's /dev/ttyUSB0, so it is a character
// device with a mode the test may set.

#include "PortOpenFailure.h"
#include "SerialTreeSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A user of their own group, not in the device's.
const TProcessIds User = {4242, {4242}};

// The search goes on behind the inserted value, so a value that contains the key is not replaced
// again without end. The key must not be empty, as find would then match at every step and the
// loop would not finish.
std::string Replaced(std::string text, const std::string& key, const std::string& value)
{
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
    return text;
}

// Owns both ends of a pseudo-terminal for as long as a test runs. Copying is deleted because each
// copy's destructor would close the same two descriptors again.
class TPty {
public:
    TPty()
    {
        // O_NOCTTY, here and for the device end, keeps the pty from becoming the controlling
        // terminal of the test process. The checks are EXPECT because gtest's ASSERT returns from
        // the function, which a constructor does not allow.
        Master = posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(Master, 0);
        EXPECT_EQ(grantpt(Master), 0);
        // The device end can be opened only after this unlock, so the order of the calls up to
        // open matters.
        EXPECT_EQ(unlockpt(Master), 0);
        Device = ptsname(Master);
        // Held open though nothing is read from it: this descriptor is what the test on the real
        // /proc expects to be found.
        Slave = open(Device.c_str(), O_RDWR | O_NOCTTY);
        EXPECT_GE(Slave, 0);
    }
    ~TPty()
    {
        close(Slave);
        close(Master);
    }
    TPty(const TPty&) = delete;
    TPty& operator=(const TPty&) = delete;

    int Master = -1;
    int Slave = -1;
    std::string Device;
};

// The tree: /dev/ttyUSB0 and its by-id link lead to the pty; minicom holds
// it open, screen holds its lock, a lock of an ended process lies beside.
class PortOpenFailureTree {
public:
    PortOpenFailureTree()
    {
        // LinkOut gets a target outside the tree, Link one inside it. The by-id name therefore
        // reaches the pty in two steps, through dev/ttyUSB0, and both names must lead to the same
        // answer.
        Tree.LinkOut("dev/ttyUSB0", Pty.Device);
        Tree.Link("dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "dev/ttyUSB0");
    }

    // Each process is there for one rule: 4321 is found through its open descriptor, 4322 only
    // through its lock as it has no fd folder, 9999 has no proc folder and must be left out, and
    // 77 has just /dev/null open and must not be named.
    void Holders() const
    {
        Tree.File("proc/4321/comm", "minicom\n");
        Tree.LinkOut("proc/4321/fd/0", "/dev/null");
        Tree.Link("proc/4321/fd/3", "dev/ttyUSB0");
        Tree.File("proc/4322/comm", "screen\n");
        // The process id as text, padded with spaces to ten characters and ended by a newline, the
        // usual form of these lock files.
        Tree.File("run/lock/LCK..ttyUSB0", "      4322\n");
        Tree.File("var/lock/LCK..ttyUSB0", "      9999\n");
        Tree.File("proc/77/comm", "bash\n");
        Tree.LinkOut("proc/77/fd/1", "/dev/null");
        // An entry of proc that is not a number, as the real /proc has one; it must not add a
        // holder.
        Tree.Link("proc/self", "proc/77");
    }

    TPty Pty;
    TSerialTree Tree;
};

// One failed open: the path tried, the errno it gave and the text expected for it. A null Arrange
// leaves the tree as its constructor built it.
struct TReasonCase {
    const char* Name;
    std::string Path;  // in the tree
    int Error;
    std::function<void(const PortOpenFailureTree&)> Arrange;
    std::string Reason;  // {path}, {owner}, {group}: the path given, the pty's owner and group
};

void PrintTo(const TReasonCase& c, std::ostream* os) { *os << c.Name; }

class OpenFailure : public ::testing::TestWithParam<TReasonCase> {};

TEST_P(OpenFailure, SaysWhy)
{
    PortOpenFailureTree fixture;
    if (GetParam().Arrange)
        GetParam().Arrange(fixture);
    struct stat node;
    ASSERT_EQ(stat(fixture.Pty.Device.c_str(), &node), 0);
    // Either lookup gives null where the system has no name for the id, as in some containers; the
    // number is then expected in its place. The names are copied into expected before
    // PortOpenFailureReason runs, since its own lookups may overwrite the storage these pointers
    // lead to.
    const passwd* owner = getpwuid(node.st_uid);
    const group* group = getgrgid(node.st_gid);
    const std::string path = fixture.Tree.Path(GetParam().Path);
    std::string expected = Replaced(GetParam().Reason, "{path}", path);
    expected = Replaced(expected, "{owner}", owner != nullptr ? owner->pw_name : std::to_string(node.st_uid));
    expected = Replaced(expected, "{group}", group != nullptr ? group->gr_name : std::to_string(node.st_gid));
    // User is passed in rather than taken from the process, so the advice about groups does not
    // depend on who runs the tests.
    EXPECT_EQ(PortOpenFailureReason(path, GetParam().Error, fixture.Tree.Roots(), User), expected);
}

// Changes the pty's own node, which the links in the tree lead to. A failed ASSERT leaves only
// this helper; the test itself runs on.
void Mode(const PortOpenFailureTree& fixture, mode_t mode) { ASSERT_EQ(chmod(fixture.Pty.Device.c_str(), mode), 0); }

const char NoDevice[] = "{path}: no such device (unplugged, or another name)";
const char NotSerial[] = "{path}: not a serial port";
const char UsbHolders[] = "{path}: in use by process 4321 (minicom), process 4322 (screen)";

// Joining the group is advised only where that would help: 0660 lets the group read and write,
// while 0640 and 0600 give just the mode and the owners. What the node is counts before its
// permissions, so a plain file refused with EACCES is still no serial port. EWOULDBLOCK reads the
// same as EBUSY.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenFailure,
    ::testing::Values(
        TReasonCase{"NoNode", "dev/ttyUSB9", ENOENT, nullptr, NoDevice},
        TReasonCase{"LinkLeftByAnUnpluggedAdapter", "dev/serial/by-id/usb-Prolific-port0", ENOENT,
                    [](const PortOpenFailureTree& f) { f.Tree.Link("dev/serial/by-id/usb-Prolific-port0", "dev/ttyUSB7"); },
                    NoDevice},
        TReasonCase{"NoDeviceBehindTheNode", "dev/ttyUSB0", ENODEV, nullptr, NoDevice},
        TReasonCase{"NoAddressBehindTheNode", "dev/ttyUSB0", ENXIO, nullptr, NoDevice},
        TReasonCase{"EmptyUartSlot", "dev/ttyUSB0", EIO, nullptr, NoDevice},
        TReasonCase{"NotATerminal", "dev/ttyUSB0", ENOTTY, nullptr, NotSerial},
        TReasonCase{"AFileWhereTheNodeBelongs", "dev/ttyS9", ENOTTY,
                    [](const PortOpenFailureTree& f) { f.Tree.File("dev/ttyS9", ""); }, NotSerial},
        TReasonCase{"AFolderWhereTheNodeBelongs", "dev/ttyS9", EISDIR,
                    [](const PortOpenFailureTree& f) { f.Tree.Folder("dev/ttyS9"); }, NotSerial},
        TReasonCase{"AFileNotOpenToTheUser", "dev/ttyS9", EACCES,
                    [](const PortOpenFailureTree& f) { f.Tree.File("dev/ttyS9", "", 0600); }, NotSerial},
        TReasonCase{"GroupToJoin", "dev/ttyUSB0", EACCES, [](const PortOpenFailureTree& f) { Mode(f, 0660); },
                    "{path}: permission denied (crw-rw---- {owner} {group}); join its group:"
                    " sudo usermod -aG {group} $USER, then log in again"},
        TReasonCase{"GroupToJoinThroughALink", "dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", EPERM,
                    [](const PortOpenFailureTree& f) { Mode(f, 0660); },
                    "{path}: permission denied (crw-rw---- {owner} {group}); join its group:"
                    " sudo usermod -aG {group} $USER, then log in again"},
        TReasonCase{"GroupMayOnlyRead", "dev/ttyUSB0", EACCES, [](const PortOpenFailureTree& f) { Mode(f, 0640); },
                    "{path}: permission denied (crw-r----- {owner} {group})"},
        TReasonCase{"OwnerOnly", "dev/ttyUSB0", EACCES, [](const PortOpenFailureTree& f) { Mode(f, 0600); },
                    "{path}: permission denied (crw------- {owner} {group})"},
        TReasonCase{"InUse", "dev/ttyUSB0", EBUSY, [](const PortOpenFailureTree& f) { f.Holders(); }, UsbHolders},
        TReasonCase{"InUseThroughALink", "dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", EBUSY,
                    [](const PortOpenFailureTree& f) { f.Holders(); }, UsbHolders},
        TReasonCase{"LockedHere", "dev/ttyUSB0", EWOULDBLOCK, [](const PortOpenFailureTree& f) { f.Holders(); },
                    UsbHolders},
        TReasonCase{"LockOfAnOlderProgram", "dev/ttyUSB0", EBUSY,
                    [](const PortOpenFailureTree& f) {
                        const int32_t pid = 4323;
                        // This lock holds the id as four raw bytes in the machine's order, not as
                        // digits: 4323 is 0x10e3, so e3 10 00 00 on a little-endian machine. The
                        // length is given because the zero bytes would otherwise end the string.
                        f.Tree.File("var/lock/LCK..ttyUSB0", std::string(reinterpret_cast<const char*>(&pid), 4));
                        // A process may choose its own name, so its control codes must come out as
                        // visible text, ESC as \x1b and BEL as \x07, and not act on the terminal.
                        // The newline at the end is dropped.
                        f.Tree.File("proc/4323/comm", "\x1b]0;owned\x07\n");
                    },
                    "{path}: in use by process 4323 (\\x1b]0;owned\\x07)"},
        TReasonCase{"InUseByNobodyToBeSeen", "dev/ttyUSB0", EBUSY,
                    [](const PortOpenFailureTree& f) { f.Tree.File("run/lock/LCK..ttyUSB0", "      9999\n"); },
                    "{path}: in use by another program"},
        TReasonCase{"LockThatIsAPipe", "dev/ttyUSB0", EBUSY,
                    [](const PortOpenFailureTree& f) { ASSERT_EQ(mkfifo(f.Tree.Path("run/lock/LCK..ttyUSB0").c_str(), 0644), 0); },
                    "{path}: in use by another program"},
        TReasonCase{"OtherError", "dev/ttyUSB0", ENOMEM, nullptr, "{path}: Cannot allocate memory"},
        TReasonCase{"NoErrorGiven", "dev/ttyUSB0", 0, nullptr, "{path}: the system did not say why"}),
    [](const ::testing::TestParamInfo<TReasonCase>& info) { return std::string(info.param.Name); });

// The real /proc: this test holds the pty open, and is named for it.
TEST(OpenFailureInProc, NamesTheProcessThatHoldsThePort)
{
    PortOpenFailureTree fixture;
    TSerialRoots roots = fixture.Tree.Roots();
    // Only the proc root is the real one; devices and lock folders stay those of the tree, so no
    // lock adds a holder.
    roots.Proc = "/proc";
    std::string name;
    // Read at run time because the kernel cuts this name to 15 characters, so it may differ from
    // the name of the test binary.
    std::getline(std::ifstream("/proc/self/comm"), name);
    const std::string path = fixture.Tree.Path("dev/ttyUSB0");
    EXPECT_EQ(PortOpenFailureReason(path, EBUSY, roots, User),
              path + ": in use by process " + std::to_string(getpid()) + " (" + name + ")");
}

}  // namespace
