// The POSIX side of the serial port, over a fresh pty pair per test, mapped
// as COM3 through a temporary prefix the way the program finds its ports.

#include "HandleLink.h"
#include "Desktop.h"
#include "Main.h"
#include "Comm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The escapes leave \\.\COM3 at run time. The prefix is part of what Comm::Open expects: the bare
// name COM3 is among the paths that must fail below.
constexpr char Com3Path[] = "\\\\.\\COM3";
// The one nonzero field is ReadTotalTimeoutConstant, in milliseconds. Tests that measure a read or
// loop until ReadByte fails depend on this 100.
constexpr TCommTimeouts SessionTimeouts = {0, 0, 100, 0, 0};

// The steady clock keeps a change of the system time out of the measurement. The cast truncates,
// so 99.9 ms counts as 99.
long ElapsedMs(Clock::time_point start)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// A temporary prefix with a pty whose slave is mapped as COM3. The test
// plays the device on the master side; the slave fd stays open to read the
// line's settings.
class CommTest : public ::testing::Test {
protected:
    // The variable and the link must both be in place before a test opens a port, because the path
    // \\.\COM3 is resolved through them.
    void SetUp() override
    {
        // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char dirTemplate[] = "/tmp/serialport-test-XXXXXX";
        ASSERT_NE(mkdtemp(dirTemplate), nullptr);
        Prefix = dirTemplate;
        ASSERT_EQ(mkdir((Prefix + "/dosdevices").c_str(), 0755), 0);
        setenv("BOOTLOAD_PREFIX", Prefix.c_str(), 1);
        char slaveName[256];
        // No termios is passed, so the line starts with the system's defaults.
        // CloseRestoresTheLineSettingsFoundAtOpen needs that: opening has to change something it
        // can later put back.
        ASSERT_EQ(openpty(&Master, &Slave, slaveName, nullptr, nullptr), 0);
        SlaveName = slaveName;
        MapPort(3, SlaveName);
    }

    void TearDown() override
    {
        // Handles go first, while the pty still exists, so that closing can still restore the
        // settings of a live terminal.
        for (TComHandle handle : Opened)
            Comm::Close(handle);
        close(Master);
        close(Slave);
        // remove_all deletes the links themselves and does not follow them, so the pty device they
        // name is left alone.
        std::filesystem::remove_all(Prefix);
        unsetenv("BOOTLOAD_PREFIX");
    }

    // symlink fails when the name exists, so an older link goes first; the result of unlink is
    // ignored because there may be none. The device is not checked, which lets a test map a port
    // to a path that does not exist.
    void MapPort(int number, const std::string& device)
    {
        const std::string link = Prefix + "/dosdevices/com" + std::to_string(number);
        unlink(link.c_str());
        ASSERT_EQ(symlink(device.c_str(), link.c_str()), 0);
    }

    // Only handles that opened are recorded, and TearDown closes them. A test that wants a port
    // closed earlier goes through CloseOpened, so that the list stays true.
    TComHandle Open(const char* path = Com3Path)
    {
        const TComHandle handle = Comm::Open(path);
        if (handle != InvalidComHandle)
            Opened.push_back(handle);
        return handle;
    }

    // A port from plain Open keeps its zero time-outs; this one has the 100 ms read time-out and
    // the line settings as well. A failed open is passed on as InvalidComHandle, so callers assert
    // on it before use.
    TComHandle OpenForSession()
    {
        const TComHandle handle = Open();
        if (handle != InvalidComHandle) {
            Comm::SetTimeouts(handle, SessionTimeouts);
            Comm::SetLine(handle, "38400,N,8,1");
        }
        return handle;
    }

    // Dropping the handle from the list keeps TearDown from closing it a second time.
    void CloseOpened(TComHandle handle)
    {
        Comm::Close(handle);
        Opened.erase(std::remove(Opened.begin(), Opened.end(), handle), Opened.end());
    }

    // The length comes from the string, so zero bytes are sent too. The bytes may reach the port
    // only after this returns; call WaitForInput before counting them or timing a read.
    void DeviceSends(const std::string& bytes)
    {
        ASSERT_EQ(write(Master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // A pty passes bytes on asynchronously: wait until they are there.
    bool WaitForInput(TComHandle handle, int32_t count)
    {
        // Succeeds with count bytes or more, and gives up after a second so that a lost byte fails
        // the test instead of hanging it.
        const auto start = Clock::now();
        while (Comm::InputCount(handle) < count)
            if (ElapsedMs(start) > 1000)
                return false;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    }

    // Returns early once count bytes are there, or with fewer after a second. It can also return
    // more than count, since one read takes up to 64 bytes, so comparing the whole string can
    // reveal surplus output as well.
    std::string DeviceReceives(size_t count)
    {
        std::string received;
        const auto start = Clock::now();
        while (received.size() < count && ElapsedMs(start) < 1000) {
            pollfd watch = {Master, POLLIN, 0};
            // The short poll lets the loop look at its one-second limit again; a time-out and an
            // error both just go round once more.
            if (poll(&watch, 1, 50) <= 0)
                continue;
            char chunk[64];
            const ssize_t got = read(Master, chunk, sizeof chunk);
            if (got > 0)
                received.append(chunk, static_cast<size_t>(got));
        }
        return received;
    }

    // Settings belong to the terminal and not to a descriptor, so what Comm sets through its own
    // handle is visible through Slave.
    termios SlaveSettings() const
    {
        termios settings = {};
        tcgetattr(Slave, &settings);
        return settings;
    }

    std::string Prefix;
    std::string SlaveName;
    int Master = -1;
    int Slave = -1;
    // Handles that are still open and that TearDown has to close.
    std::vector<TComHandle> Opened;
};

// A read of one byte with nothing received waits the 100 ms time-out.
TEST_F(CommTest, ReadWithNothingWaitingReturnsAfterTheReadTimeout)
{
    const TComHandle port = OpenForSession();
    ASSERT_NE(port, InvalidComHandle);
    uint8_t byte = 0x5A;
    const auto start = Clock::now();
    EXPECT_FALSE(Comm::ReadByte(port, byte));
    const long elapsed = ElapsedMs(start);
    // The lower bound shows that the read really waited, with 10 ms of slack; the upper one leaves
    // room for a busy machine.
    EXPECT_GE(elapsed, 90);
    EXPECT_LE(elapsed, 200);
}

TEST_F(CommTest, WaitingBytesAreCountedAndReadAtOnceInOrder)
{
    const TComHandle port = OpenForSession();
    ASSERT_NE(port, InvalidComHandle);
    EXPECT_EQ(Comm::InputCount(port), 0);
    // The explicit length 3 keeps the final zero byte; built from the literal alone, the string
    // would end before it and hold two bytes.
    DeviceSends(std::string("P\x01\x00", 3));  // a page size of 256
    ASSERT_TRUE(WaitForInput(port, 3));
    EXPECT_EQ(Comm::InputCount(port), 3);

    uint8_t bytes[3] = {};
    const auto start = Clock::now();
    for (uint8_t& byte : bytes)
        EXPECT_TRUE(Comm::ReadByte(port, byte));
    // A single read that waited out its time-out would already take 100 ms, so staying under 50
    // shows that none did.
    EXPECT_LT(ElapsedMs(start), 50);
    EXPECT_EQ(bytes[0], 'P');
    EXPECT_EQ(bytes[1], 0x01);
    EXPECT_EQ(bytes[2], 0x00);
    EXPECT_EQ(Comm::InputCount(port), 0);
}

// The line is raw: no byte value is translated, swallowed or echoed.
TEST_F(CommTest, EveryByteValuePassesBothWaysUnchanged)
{
    const TComHandle port = OpenForSession();
    ASSERT_NE(port, InvalidComHandle);
    std::string all;
    // The counter is an int because an 8-bit one would wrap from 255 to 0 and never end the loop.
    for (int value = 0; value < 256; ++value)
        all.push_back(static_cast<char>(value));

    Comm::WriteBytes(port, reinterpret_cast<const uint8_t*>(all.data()), static_cast<uint32_t>(all.size()));
    EXPECT_EQ(DeviceReceives(all.size()), all);

    DeviceSends(all);
    ASSERT_TRUE(WaitForInput(port, 256));
    std::string read;
    uint8_t byte;
    // The loop ends when a read finds nothing for 100 ms, so it would also pick up bytes beyond
    // the 256 expected.
    while (Comm::ReadByte(port, byte))
        read.push_back(static_cast<char>(byte));
    EXPECT_EQ(read, all);
    // Expecting silence costs the full second that DeviceReceives waits.
    EXPECT_EQ(DeviceReceives(1), "");  // nothing echoed back
}

TEST_F(CommTest, LineIsRaw38400EightDataBitsNoParityOneStopBit)
{
    const TComHandle port = OpenForSession();
    ASSERT_NE(port, InvalidComHandle);
    // Each check masks only the flags it is about, so other bits the system sets in the same word
    // do not matter.
    const termios line = SlaveSettings();
    EXPECT_EQ(cfgetispeed(&line), B38400);
    EXPECT_EQ(cfgetospeed(&line), B38400);
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(line.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(line.c_iflag & (IXON | ICRNL), 0u);
}

// Without sharing: while the port is open, a second open fails, and after
// closing it opens again.
TEST_F(CommTest, SecondOpenOfAnOpenPortFails)
{
    const TComHandle first = Open();
    ASSERT_NE(first, InvalidComHandle);
    EXPECT_EQ(Open(), InvalidComHandle);
    CloseOpened(first);
    EXPECT_NE(Open(), InvalidComHandle);
}

TEST_F(CommTest, CloseRestoresTheLineSettingsFoundAtOpen)
{
    // Must be read before the open, which already changes the line.
    const termios before = SlaveSettings();
    const TComHandle port = OpenForSession();
    ASSERT_NE(port, InvalidComHandle);
    ASSERT_NE(SlaveSettings().c_lflag, before.c_lflag);  // the open really changed them
    CloseOpened(port);

    const termios after = SlaveSettings();
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    // The control characters also hold VMIN and VTIME, which raw input commonly changes, so they
    // are compared along with the flags.
    EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof before.c_cc), 0);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
}

TEST_F(CommTest, TimeoutsAreKeptPerHandleAndStartAtZero)
{
    const TComHandle port = Open();
    ASSERT_NE(port, InvalidComHandle);
    // Nonzero values go in first, so a GetTimeouts that wrote nothing would fail the comparison
    // with zero.
    TCommTimeouts read = {1, 2, 3, 4, 5};
    Comm::GetTimeouts(port, read);
    const TCommTimeouts zero = {};
    EXPECT_EQ(std::memcmp(&read, &zero, sizeof read), 0);

    Comm::SetTimeouts(port, SessionTimeouts);
    Comm::GetTimeouts(port, read);
    EXPECT_EQ(read.ReadTotalTimeoutConstant, 100u);
    EXPECT_EQ(read.ReadIntervalTimeout, 0u);
}

TEST_F(CommTest, PurgeDiscardsWhatWaits)
{
    const TComHandle port = OpenForSession();
    ASSERT_NE(port, InvalidComHandle);
    DeviceSends("stale");
    // All five bytes must have arrived before the purge; a late one would be counted afterwards
    // and fail the test for the wrong reason.
    ASSERT_TRUE(WaitForInput(port, 5));
    Comm::PurgeInput(port);
    EXPECT_EQ(Comm::InputCount(port), 0);
}

// The program keeps a closed handle's value; using it must touch nothing,
// not even a port opened later.
TEST_F(CommTest, ClosedHandleIsNeverReused)
{
    const TComHandle closed = OpenForSession();
    ASSERT_NE(closed, InvalidComHandle);
    CloseOpened(closed);
    const TComHandle reopened = OpenForSession();
    ASSERT_NE(reopened, InvalidComHandle);
    EXPECT_NE(reopened, closed);

    // One byte waits at the new port while four calls use the old handle. The final count of 1
    // shows that neither the read nor the purge took it and that the close did not hit the new
    // port.
    DeviceSends("x");
    ASSERT_TRUE(WaitForInput(reopened, 1));
    uint8_t byte;
    EXPECT_EQ(Comm::InputCount(closed), 0);
    EXPECT_FALSE(Comm::ReadByte(closed, byte));
    Comm::PurgeInput(closed);
    Comm::Close(closed);
    EXPECT_EQ(Comm::InputCount(reopened), 1);
}

// Name becomes part of the test's name, so it must be unique in the list and made of letters and
// digits.
struct TOpenFailure {
    const char* Name;
    const char* DevicePath;
};

class CommOpenFailureTest : public CommTest, public ::testing::WithParamInterface<TOpenFailure> {};

TEST_P(CommOpenFailureTest, GivesTheInvalidHandle)
{
    // COM3 stays mapped from SetUp, so the cases with a malformed COM3 path fail because of their
    // form and not for want of a device.
    MapPort(7, Prefix + "/no-such-device");
    MapPort(8, Prefix + "/dosdevices");  // exists, but is no terminal
    EXPECT_EQ(Open(GetParam().DevicePath), InvalidComHandle);
}

// The number with twenty nines does not fit 64 bits, so it covers overflow while the digits are
// parsed.
INSTANTIATE_TEST_SUITE_P(
    Paths, CommOpenFailureTest,
    ::testing::Values(TOpenFailure{"DanglingLink", "\\\\.\\COM7"}, TOpenFailure{"NotATerminal", "\\\\.\\COM8"},
                      TOpenFailure{"WithoutNamespace", "COM3"}, TOpenFailure{"NoNumber", "\\\\.\\COM"},
                      TOpenFailure{"NegativeNumber", "\\\\.\\COM-3"}, TOpenFailure{"TrailingText", "\\\\.\\COM3x"},
                      TOpenFailure{"NumberTooLarge", "\\\\.\\COM99999999999999999999"},
                      TOpenFailure{"Empty", ""}),
    [](const ::testing::TestParamInfo<TOpenFailure>& info) { return std::string(info.param.Name); });

// The session's port: the frame leaves in one write, all 18 bytes.
TEST_F(CommTest, HandleLinkPassesTheSessionsOperationsThrough)
{
    const TComHandle handle = OpenForSession();
    ASSERT_NE(handle, InvalidComHandle);
    THandleLink port(handle);
    TDeviceLink& boot = port;

    TBlockFrame frame;
    frame.fill(0xFF);
    frame[0] = ';';
    frame[17] = 0xF0;
    boot.WriteByte('Y');
    boot.WriteFrame(frame);
    // One byte from WriteByte and 18 from the frame make 19, in the order they were written.
    EXPECT_EQ(DeviceReceives(19), "Y" + std::string(reinterpret_cast<const char*>(frame.data()), frame.size()));

    DeviceSends("N");
    ASSERT_TRUE(WaitForInput(handle, 1));
    EXPECT_EQ(boot.InputCount(), 1);
    uint8_t byte = 0;
    EXPECT_TRUE(boot.ReadByte(byte));
    EXPECT_EQ(byte, 'N');
}

// The main window's open and close, on the same ports.
class OpenComPortTest : public CommTest {
protected:
    // The override replaces the base's SetUp, so that has to be called by name for the pty and
    // prefix to exist. The reset clears message boxes left by earlier tests, which the tests here
    // compare as a whole list.
    void SetUp() override
    {
        CommTest::SetUp();
        Desktop::Reset();
    }

    TForm1 Form{nullptr};
};

TEST_F(OpenComPortTest, OpensWithTheSessionsTimeoutsAndCloseDiscardsUnreadInput)
{
    // The index counts from zero and the port number is one more, so 2 opens COM3, the port SetUp
    // mapped.
    Form.ComPortIndex = 2;
    ASSERT_EQ(Form.OpenComPort(), 0);
    EXPECT_TRUE(Desktop::MessageBoxes().empty());
    TCommTimeouts applied = {};
    Comm::GetTimeouts(Form.ComHandle, applied);
    EXPECT_EQ(applied.ReadTotalTimeoutConstant, 100u);
    EXPECT_EQ(applied.ReadIntervalTimeout, 0u);
    const termios line = SlaveSettings();
    EXPECT_EQ(cfgetospeed(&line), B38400);

    DeviceSends("NN");
    ASSERT_TRUE(WaitForInput(Form.ComHandle, 2));
    // The fixture's Slave keeps the terminal alive across the close, so unread bytes would still
    // be there for the next open if closing did not discard them.
    Form.CloseComPort();
    const TComHandle next = Open();
    ASSERT_NE(next, InvalidComHandle);
    EXPECT_EQ(Comm::InputCount(next), 0);
}

// A second press after a finished upload opens the port afresh.
TEST_F(OpenComPortTest, PortOpensAgainAfterClose)
{
    Form.ComPortIndex = 2;
    ASSERT_EQ(Form.OpenComPort(), 0);
    // Copied now because CloseComPort sets the form's handle to 0.
    const TComHandle first = Form.ComHandle;
    Form.CloseComPort();
    EXPECT_EQ(Form.ComHandle, 0);  // a second close has nothing left to close
    Form.CloseComPort();
    ASSERT_EQ(Form.OpenComPort(), 0);
    EXPECT_NE(Form.ComHandle, first);
    Form.CloseComPort();
    EXPECT_TRUE(Desktop::MessageBoxes().empty());
}

TEST_F(OpenComPortTest, BusyPortShowsTheMessageAndLeavesTheHolderAlone)
{
    const TComHandle holder = OpenForSession();
    ASSERT_NE(holder, InvalidComHandle);
    Form.ComPortIndex = 2;
    EXPECT_EQ(Form.OpenComPort(), 1);
    // A failed open leaves InvalidComHandle here, not the 0 that a close leaves, so CloseComPort
    // has to cope with both values.
    EXPECT_EQ(Form.ComHandle, InvalidComHandle);
    EXPECT_EQ(Desktop::MessageBoxes(), std::vector<std::string>{"Port COM3 can't be open !"});

    Form.CloseComPort();  // after a failed open: must touch no port
    DeviceSends("O");
    ASSERT_TRUE(WaitForInput(holder, 1));
    EXPECT_EQ(Comm::InputCount(holder), 1);
}

// The largest index from the settings file names the port past it, unwrapped.
TEST_F(OpenComPortTest, LargestIndexFailsWithItsOwnPortName)
{
    // INT_MAX is 2147483647, and one more does not fit an int. The expected name ends in
    // 2147483648, so the sum has to be made in a wider type.
    Form.ComPortIndex = INT_MAX;
    EXPECT_EQ(Form.OpenComPort(), 1);
    EXPECT_STREQ(Form.PortName, "COM2147483648");
    EXPECT_EQ(Desktop::MessageBoxes(), std::vector<std::string>{"Port COM2147483648 can't be open !"});
}

// Number is the port expected for ComPortIndex, always one more: -1 gives COM0 and 34 gives COM35.
struct TPortNumbering {
    const char* Name;
    int32_t ComPortIndex;
    int Number;
};

class PortNumberingTest : public OpenComPortTest, public ::testing::WithParamInterface<TPortNumbering> {};

// Each index reaches the port of its number through the device path.
TEST_P(PortNumberingTest, OpensThePortOfTheNextNumber)
{
    // This adds a second link to the same pty, so the open can succeed only if the form asks for
    // exactly this number.
    MapPort(GetParam().Number, SlaveName);
    Form.ComPortIndex = GetParam().ComPortIndex;
    ASSERT_EQ(Form.OpenComPort(), 0);
    EXPECT_EQ(Form.PortName, "COM" + std::to_string(GetParam().Number));
    Form.CloseComPort();
}

INSTANTIATE_TEST_SUITE_P(Indexes, PortNumberingTest,
                         ::testing::Values(TPortNumbering{"NoneChosen", -1, 0}, TPortNumbering{"First", 0, 1},
                                           TPortNumbering{"Tenth", 9, 10}, TPortNumbering{"Twentieth", 19, 20},
                                           TPortNumbering{"BeyondTheList", 34, 35}),
                         [](const ::testing::TestParamInfo<TPortNumbering>& info) {
                             return std::string(info.param.Name);
                         });

}  // namespace
