// bootload-uploader as a user runs it: packed releases flashed into bootsim
// over ptys, on the prefix's ports, on device paths and on adapters named
// in a system tree laid out as sysfs, cancelled with Ctrl-C, inspected, and
// refused when they are no release or the command line is bad.

#include "BootsimProcess.h"
#include "FileSupport.h"
#include "Packing.h"
#include "PeImageSupport.h"
#include "SerialTreeSupport.h"
#include "SessionTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <set>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the device's trace says the host sent.
struct TTraceCount {
    int Frames = 0;
    int Resent = 0;  // frames whose block came before
    bool EndSent = false;
};

TTraceCount CountTrace(const fs::path& trace)
{
    TTraceCount count;
    std::istringstream lines(ReadText(trace));
    std::set<int> seen;
    for (std::string line; std::getline(lines, line);) {
        const size_t block = line.find(", block ");
        if (line.find("host> frame ") != std::string::npos && block != std::string::npos) {
            ++count.Frames;
            if (!seen.insert(std::atoi(line.c_str() + block + 8)).second)
                ++count.Resent;
        }
        if (line.find("host> 45") != std::string::npos)
            count.EndSent = true;
    }
    return count;
}

// bootload-uploader in a child process, its output in files. A case may
// set up the child further (close a descriptor, give it a terminal, limit
// it) just before the program starts.
class TFront {
public:
    TFront(const fs::path& dir, const std::vector<std::string>& args, const std::function<void()>& inChild = {})
        : Dir_(dir)
    {
        std::vector<std::string> argv{FRONT_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        Pid_ = ::fork();
        if (Pid_ == 0)
            Exec(argv, inChild);
    }
    ~TFront()
    {
        if (Pid_ > 0) {
            ::kill(Pid_, SIGKILL);
            ::waitpid(Pid_, nullptr, 0);
        }
    }

    // The exit code (128 + the signal that ended it), or -1 when it does not end in time.
    int Wait(std::chrono::milliseconds timeout = 20s)
    {
        const auto giveUp = std::chrono::steady_clock::now() + timeout;
        while (!Ended() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(2ms);
        return ExitCode_;
    }
    // True once the process has ended; returns at once.
    bool Ended() { return Reap(WNOHANG) || Pid_ <= 0; }
    // Waits until the process has stopped (SIGSTOP); false when it does not.
    bool WaitUntilStopped()
    {
        const auto giveUp = std::chrono::steady_clock::now() + 10s;
        while (!Stopped_ && Pid_ > 0 && std::chrono::steady_clock::now() < giveUp)
            if (!Reap(WNOHANG | WUNTRACED))
                std::this_thread::sleep_for(2ms);
        return Stopped_;
    }
    void Signal(int signal)
    {
        if (Pid_ > 0)
            ::kill(Pid_, signal);
        Stopped_ = Stopped_ && signal != SIGCONT;
    }
    std::string Out() const { return ReadText(Dir_ / "front.out"); }
    std::string Err() const { return ReadText(Dir_ / "front.err"); }

private:
    bool Reap(int options)
    {
        int status = 0;
        if (Pid_ <= 0 || ::waitpid(Pid_, &status, options) != Pid_)
            return false;
        if (WIFSTOPPED(status)) {
            Stopped_ = true;
            return false;
        }
        Pid_ = -1;
        ExitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }

    // Input from /dev/null, output and errors into files, default signals,
    // and no more than 1 GiB of memory: a front that reads without end fails
    // rather than take the machine's memory.
    [[noreturn]] void Exec(const std::vector<std::string>& argv, const std::function<void()>& inChild)
    {
        ::dup2(::open("/dev/null", O_RDONLY | O_CLOEXEC), 0);
        ::dup2(::open((Dir_ / "front.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644), 1);
        ::dup2(::open((Dir_ / "front.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644), 2);
        for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGXFSZ})
            ::signal(signal, SIG_DFL);
        const rlimit memory = {rlim_t{1} << 30, rlim_t{1} << 30};
        ::setrlimit(RLIMIT_AS, &memory);
        if (inChild)
            inChild();
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }

    fs::path Dir_;
    pid_t Pid_ = -1;
    int ExitCode_ = -1;
    bool Stopped_ = false;
};

class Front : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/bootload-front-XXXXXX";
        Dir = ::mkdtemp(pattern);
        ::setenv("BOOTLOAD_PREFIX", Dir.c_str(), 1);
        ::unsetenv("BOOTLOAD_PORT");  // the settings' port, unless a case says another
        ::unsetenv("BOOTLOAD_SYSTEM_ROOT");
        fs::create_directories(Dir / "dosdevices");
        fs::create_directories(Dir / "drive_c" / "windows");
        fs::create_directories(Dir / "device");
    }

    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(Dir, ignored);
    }

    // A release carrying the firmware, as the packer writes it.
    fs::path Release(const std::vector<int>& blocks)
    {
        Container = MakeContainer(HexWithBlocks(blocks), "200822", '1');
        const fs::path release = Dir / "VEXO9_race_update_200822a_v81_1.exe";
        WriteBytes(release, MakePeImage(Container).Bytes);
        return release;
    }

    bool FlashHoldsTheImage()
    {
        const std::vector<uint8_t> flash = ReadBytes(Dir / "device" / "flash.bin");
        const std::vector<uint8_t> image = ImageOfContainer(Container);
        return flash.size() >= image.size() && std::equal(image.begin(), image.end(), flash.begin());
    }

    fs::path Trace() const { return Dir / "device" / "trace.txt"; }

    fs::path Dir;
    std::vector<uint8_t> Container;
    TBootsimProcess Device;
};

std::vector<int> Gapped()
{
    std::vector<int> blocks = BlockRange(0, 40);
    blocks.push_back(57);
    return blocks;
}

TEST_F(Front, UploadsAGappedFirmwareOnAPortOfThePrefix)
{
    const fs::path release = Release(Gapped());
    ASSERT_TRUE(Device.Start(Dir / "device", Dir / "dosdevices" / "com1"));
    TFront front(Dir, {release.string(), "--port", "COM1"});
    ASSERT_EQ(front.Wait(), 0) << front.Err();
    ASSERT_EQ(Device.WaitForExit(10s), 0);
    EXPECT_TRUE(FlashHoldsTheImage());
    EXPECT_EQ(front.Out(),
              "VEXO9_race_update 200822  (1)\n"
              "Upload (waiting for connection)\n"
              "Upload (starting bootloader)\n"
              "Upload (erasing FLASH memory)\n"
              "Upload (programming FLASH memory)\n" +
                  front.Out().substr(front.Out().find("Uploaded 64 blocks in ")));
    EXPECT_EQ(front.Err(), "");
}

TEST_F(Front, ResendsADamagedFrameOnADevicePath)
{
    const fs::path release = Release(BlockRange(0, 20));
    ASSERT_TRUE(Device.Start(Dir / "device", Dir / "line", {"--corrupt-frame", "5"}));
    TFront front(Dir, {release.string(), "--port", (Dir / "line").string()});
    ASSERT_EQ(front.Wait(), 0) << front.Err();
    ASSERT_EQ(Device.WaitForExit(10s), 0);
    EXPECT_TRUE(FlashHoldsTheImage());
    EXPECT_EQ(CountTrace(Trace()).Resent, 1);
}

// Without --port, the port the Windows program keeps in its settings; the
// settings file is left as it was.
TEST_F(Front, TakesThePortTheSettingsNameAndWritesNoSettings)
{
    const fs::path release = Release(BlockRange(0, 8));
    const fs::path settings = Dir / "drive_c" / "windows" / "VEXO9 update.ini";
    const std::string stored = "[BOOTLOADER]\r\nLeft=5\r\nTop=6\r\nComPort=3\r\n";
    WriteBytes(settings, std::vector<uint8_t>(stored.begin(), stored.end()));
    ASSERT_TRUE(Device.Start(Dir / "device", Dir / "dosdevices" / "com3"));
    TFront front(Dir, {release.string()});
    ASSERT_EQ(front.Wait(), 0) << front.Err();
    ASSERT_EQ(Device.WaitForExit(10s), 0);
    EXPECT_TRUE(FlashHoldsTheImage());
    EXPECT_EQ(ReadText(settings), stored);
}

// A release as the packer makes it from the Windows build: the real
// linker's and resource compiler's layout.
TEST_F(Front, FlashesAReleasePackedFromTheWindowsBuild)
{
    std::vector<uint8_t> exe = ReadBytes(BOOTLOAD_WIN32_DIR "/BootloadUploader.exe");
    if (exe.empty())
        GTEST_SKIP() << "no Windows build in " BOOTLOAD_WIN32_DIR;
    const std::string hex = HexWithBlocks(Gapped());
    ASSERT_EQ(FillContainer(exe.data(), static_cast<int32_t>(exe.size()), reinterpret_cast<const uint8_t*>(hex.data()),
                            static_cast<int32_t>(hex.size()), '1', "200822a_VEXO9_v81_1.hex"),
              FillOk);
    Container = MakeContainer(hex);
    const fs::path release = Dir / "VEXO9_race_update_200822a_v81_1.exe";
    WriteBytes(release, exe);
    ASSERT_TRUE(Device.Start(Dir / "device", Dir / "line"));
    TFront front(Dir, {release.string(), "--port", (Dir / "line").string()});
    ASSERT_EQ(front.Wait(), 0) << front.Err();
    ASSERT_EQ(Device.WaitForExit(10s), 0);
    EXPECT_EQ(front.Out().substr(0, 30), "VEXO9_race_update 200822  (1)\n");
    EXPECT_TRUE(FlashHoldsTheImage());
}

// How a unit played by the test behaves; by default, as a bootloader does.
struct TUnitPlay {
    std::string AnswerToY = "O";  // "P" with the page size: straight to programming
    int AcksPerFrame = 1;         // more than one: a flood of 'N'
    int VanishAt = -1;            // this frame arrives, and the unit hangs up without answering
    int StopLineAt = -1;          // this frame: the unit stops the line and then answers it
    bool HangUpWhenStopped = false;  // once the host read that answer
};

// The unit's end of a pty, played by the test: it answers as soon as a line
// at 38400 baud could carry the command and the answer (a pty carries them
// at once, and the session takes a sooner answer for a stale one), keeps
// every byte the host wrote and the blocks it programmed, and can stop the
// line (the host's writes block) or hang up (as an unplugged adapter). The
// test keeps the host's end open as well, to stop its output, and to see
// when the host has read an answer; the master runs in packet mode, so the
// unit sees the host's stops and flushes apart from its bytes.
class TPlayedUnit {
public:
    explicit TPlayedUnit(const fs::path& link, TUnitPlay play = {}) : Play_(std::move(play))
    {
        // Not inherited by the front: the line hangs up when the unit closes it.
        Master_ = ::open("/dev/ptmx", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        int packet = 1;
        if (Master_ < 0 || ::grantpt(Master_) != 0 || ::unlockpt(Master_) != 0 ||
            ::ioctl(Master_, TIOCPKT, &packet) != 0)
            return;
        HostEnd_ = ::open(::ptsname(Master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios raw = {};
        ::tcgetattr(HostEnd_, &raw);
        ::cfmakeraw(&raw);  // no echo of the announce before the host sets the line up
        ::tcsetattr(HostEnd_, TCSANOW, &raw);
        fs::create_symlink(::ptsname(Master_), link);
        Send("1");  // waits in the line for the host
    }
    ~TPlayedUnit() { HangUp(); }

    // Plays until the host has sent `frames` frames, or its line is stopped.
    bool PlayUntil(int frames, std::chrono::seconds timeout = 20s)
    {
        const auto giveUp = std::chrono::steady_clock::now() + timeout;
        while (Frames < frames && !LineStopped && Master_ >= 0 && std::chrono::steady_clock::now() < giveUp)
            Step(20);
        return Frames >= frames || LineStopped;
    }

    // Plays until the host has ended, then takes what it left in the line.
    bool PlayUntilEnded(TFront& front, std::chrono::seconds timeout = 20s)
    {
        const auto giveUp = std::chrono::steady_clock::now() + timeout;
        while (!front.Ended() && std::chrono::steady_clock::now() < giveUp)
            if (!Step(2))
                std::this_thread::sleep_for(2ms);  // hung up: nothing to play, the host to end
        while (Master_ >= 0 && Step(0)) {
        }
        return front.Ended();
    }

    int Frames = 0;
    int EndBytes = 0;
    bool LineStopped = false;  // the host blocks on its next write
    std::string Received;      // every byte the host wrote
    std::vector<uint8_t> Programmed;  // the blocks, in the order they came

private:
    // One read; false when nothing came.
    bool Step(int waitMs)
    {
        if (Master_ < 0)
            return false;
        pollfd watch = {Master_, POLLIN, 0};
        ::poll(&watch, 1, waitMs);
        uint8_t bytes[256];
        const ssize_t n = ::read(Master_, bytes, sizeof bytes);
        if (n <= 0)
            return false;
        if (bytes[0] != TIOCPKT_DATA)
            return true;  // the host's end reports a flush or a stop
        for (ssize_t i = 1; i < n && Master_ >= 0; ++i)
            Take(bytes[i]);
        return true;
    }

    void Take(uint8_t byte)
    {
        LineTime_ = std::max(std::chrono::steady_clock::now(), LineTime_) + ByteTime;
        Received += static_cast<char>(byte);
        if (InFrame_ > 0) {
            Frame_.push_back(byte);
            if (--InFrame_ == 0)
                FrameArrived();
            return;
        }
        switch (byte) {
        case 'Y': Send(Play_.AnswerToY); break;
        case 'D': Send("D"); break;
        case 'P': Send(std::string("P\x00\x80", 3)); break;
        case ';': InFrame_ = BlockFrameSize - 1; Frame_.clear(); break;
        case 'E': ++EndBytes; break;
        }
    }

    void FrameArrived()
    {
        const int frame = Frames++;
        if (frame == Play_.VanishAt) {
            HangUp();
            return;
        }
        Programmed.insert(Programmed.end(), Frame_.begin(), Frame_.end() - 1);
        if (frame != Play_.StopLineAt) {
            Send(std::string(static_cast<size_t>(Play_.AcksPerFrame), 'N'));
            return;
        }
        ::tcflow(HostEnd_, TCOOFF);
        Send("N");
        WaitForHostRead();
        LineStopped = true;
        if (Play_.HangUpWhenStopped)
            HangUp();
    }

    // The host read the answer: nothing waits in its end any more, and it writes next.
    void WaitForHostRead()
    {
        const auto giveUp = std::chrono::steady_clock::now() + 20s;
        int waiting = 1;
        while (std::chrono::steady_clock::now() < giveUp && ::ioctl(HostEnd_, FIONREAD, &waiting) == 0 && waiting > 0)
            std::this_thread::sleep_for(1ms);
    }

    void HangUp()
    {
        if (Master_ >= 0)
            ::close(Master_);
        if (HostEnd_ >= 0)
            ::close(HostEnd_);
        Master_ = HostEnd_ = -1;
    }

    void Send(const std::string& bytes)
    {
        std::this_thread::sleep_until(LineTime_ + ByteTime);
        (void)!::write(Master_, bytes.data(), bytes.size());
    }

    static constexpr std::chrono::microseconds ByteTime{261};  // 10 bits at 38400 baud
    std::chrono::steady_clock::time_point LineTime_;  // the host's last byte complete on the wire

    TUnitPlay Play_;
    int Master_ = -1;
    int HostEnd_ = -1;
    int InFrame_ = 0;
    std::vector<uint8_t> Frame_;
};

// The cancel takes effect at the loop's next round: the frames that round's
// ticks sent (a few catching up at most) and then nothing, no end bytes.
TEST_F(Front, CtrlCWhileProgrammingSendsNothingMore)
{
    const fs::path release = Release(BlockRange(0, 1008));
    TPlayedUnit unit(Dir / "line");
    TFront front(Dir, {release.string(), "--port", (Dir / "line").string()});
    ASSERT_TRUE(unit.PlayUntil(20));
    front.Signal(SIGINT);
    const int framesAtSignal = unit.Frames;
    ASSERT_TRUE(unit.PlayUntilEnded(front));
    EXPECT_EQ(front.Wait(), 130);
    EXPECT_NE(front.Out().find("Cancelled: nothing more was sent\n"), std::string::npos) << front.Out();
    EXPECT_LE(unit.Frames, framesAtSignal + 5);
    EXPECT_EQ(unit.EndBytes, 0);
}

// The session's own preparation fails: its message, once, and exit code 1.
TEST_F(Front, BadHexEndsTheSessionWithItsMessage)
{
    const fs::path release = Dir / "release.exe";
    WriteBytes(release, MakePeImage(MakeContainer(":0400000001020304F0\n:00000001FF\n")).Bytes);
    TPlayedUnit unit(Dir / "line");
    TFront front(Dir, {release.string(), "--port", (Dir / "line").string()});
    EXPECT_EQ(front.Wait(), 1);
    EXPECT_EQ(front.Err(), "[Error] Checksum error (line:1) !\n");
}

// What a host writes to a unit: its opening bytes, the frames of the
// first blocks of the image, and the end bytes.
std::string Exchange(const std::string& opening, const std::vector<uint8_t>& image, int frames, bool end)
{
    std::string bytes = opening;
    for (int n = 0; n < frames; ++n) {
        TBlockFrame frame{};
        BuildBlockFrame(image.data(), static_cast<int32_t>(image.size()), n, frame);
        bytes.append(frame.begin(), frame.end());
    }
    return end ? bytes + "EE" : bytes;
}

const std::string StraightToProgram("P\x00\x80", 3);

// A session that went wrong, or whose surroundings did: what the unit's
// flash holds, what the host wrote to it, the exit code and the message.
struct TFault {
    const char* Name;
    TUnitPlay Play;
    std::function<void()> InChild;  // how the front's process starts
    int Signal;                     // sent once the unit stopped the line
    int ExitCode;
    std::string Said;               // in the output or the errors ("%s": the line); empty: not looked at
    std::string Opening;            // what the host wrote before the first frame
    int Frames;                     // the frames the host wrote
    int Programmed;                 // the blocks the unit holds
    bool End;                       // the end bytes came after the frames
};

class FrontFault : public Front, public ::testing::WithParamInterface<TFault> {};

void CloseDescriptor(int fd) { ::close(fd); }

// Standard output into a pipe nobody reads any more.
void OutputIntoAPipeWithoutReader()
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) == 0) {
        ::close(pipeEnds[0]);
        ::dup2(pipeEnds[1], 1);
    }
}

TEST_P(FrontFault, EndsWithWhatTheUnitGot)
{
    const TFault& fault = GetParam();
    const fs::path release = Release(BlockRange(0, 8));
    TPlayedUnit unit(Dir / "line", fault.Play);
    TFront front(Dir, {release.string(), "--port", (Dir / "line").string()}, fault.InChild);
    if (fault.Signal != 0) {
        ASSERT_TRUE(unit.PlayUntil(1000));
        ASSERT_TRUE(unit.LineStopped);
        front.Signal(fault.Signal);
    }
    ASSERT_TRUE(unit.PlayUntilEnded(front)) << "the front did not end";
    EXPECT_EQ(front.Wait(), fault.ExitCode) << front.Out() << front.Err();
    std::string said = fault.Said;
    if (said.find("%s") != std::string::npos)
        said.replace(said.find("%s"), 2, (Dir / "line").string());
    EXPECT_NE((front.Out() + front.Err()).find(said), std::string::npos) << front.Out() << front.Err();
    // The programming time is the real one, however the unit came to programming.
    const size_t uploaded = front.Out().find("Uploaded 8 blocks in ");
    if (uploaded != std::string::npos) {
        EXPECT_GT(std::atof(front.Out().c_str() + uploaded + 21), 0.0) << front.Out();
    }
    const std::vector<uint8_t> image = ImageOfContainer(Container);
    EXPECT_EQ(unit.Received, Exchange(fault.Opening, image, fault.Frames, fault.End));
    EXPECT_EQ(unit.Programmed, std::vector<uint8_t>(image.begin(), image.begin() + fault.Programmed * 16));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrontFault,
    ::testing::Values(
        TFault{"StraightToProgramming", {StraightToProgram}, {}, 0, 0, "Uploaded 8 blocks in ", "Y", 8, 8, true},
        TFault{"FloodOfN", {StraightToProgram, 8}, {}, 0, 0, "Uploaded 8 blocks in ", "Y", 8, 8, true},
        TFault{"UnpluggedAfterTheLastN", {"O", 1, -1, 7, true}, {}, 0, 5, "[Error] Port %s lost !\n", "YDP", 8, 8,
               false},
        TFault{"VanishedWhileProgramming", {"O", 1, 3}, {}, 0, 5, "[Error] Port %s lost !\n", "YDP", 4, 3, false},
        TFault{"TermWhileAWriteWaits", {"O", 1, -1, 3}, {}, SIGTERM, 130, "Cancelled: nothing more was sent\n",
               "YDP", 4, 4, false},
        TFault{"IntWhileAWriteWaits", {"O", 1, -1, 3}, {}, SIGINT, 130, "Cancelled: nothing more was sent\n", "YDP",
               4, 4, false},
        TFault{"HupWhileAWriteWaits", {"O", 1, -1, 3}, {}, SIGHUP, 130, "Cancelled: nothing more was sent\n", "YDP",
               4, 4, false},
        TFault{"InputClosed", {}, [] { CloseDescriptor(0); }, 0, 0, "Uploaded 8 blocks in ", "YDP", 8, 8, true},
        TFault{"OutputClosed", {}, [] { CloseDescriptor(1); }, 0, 0, "", "YDP", 8, 8, true},
        TFault{"OutputReaderGone", {}, OutputIntoAPipeWithoutReader, 0, 0, "", "YDP", 8, 8, true}),
    [](const ::testing::TestParamInfo<TFault>& info) { return std::string(info.param.Name); });

// With its errors closed, a message shown while the port is open goes
// nowhere, not into the unit.
TEST_F(Front, AMessageWithErrorsClosedStaysOffTheLine)
{
    const fs::path release = Dir / "release.exe";
    WriteBytes(release, MakePeImage(MakeContainer(":0400000001020304F0\n:00000001FF\n")).Bytes);
    TPlayedUnit unit(Dir / "line");
    TFront front(Dir, {release.string(), "--port", (Dir / "line").string()}, [] { CloseDescriptor(2); });
    ASSERT_TRUE(unit.PlayUntilEnded(front));
    EXPECT_EQ(front.Wait(), 1);
    EXPECT_EQ(unit.Received, "");
}

// Ctrl-Z, the shell taking the terminal back in line mode, and fg: the
// upload goes on by itself, and the terminal ends as the shell left it.
TEST_F(Front, GoesOnAfterAStopAndAContinue)
{
    const fs::path release = Release(BlockRange(0, 64));
    const int terminal = ::open("/dev/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_TRUE(terminal >= 0 && ::grantpt(terminal) == 0 && ::unlockpt(terminal) == 0);
    const std::string keys = ::ptsname(terminal);
    TPlayedUnit unit(Dir / "line");
    TFront front(Dir, {release.string(), "--port", (Dir / "line").string()}, [keys] {
        ::setsid();
        ::dup2(::open(keys.c_str(), O_RDWR), 0);  // the session's controlling terminal
    });
    ASSERT_TRUE(unit.PlayUntil(4));
    front.Signal(SIGSTOP);
    ASSERT_TRUE(front.WaitUntilStopped());
    const int shell = ::open(keys.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios lineMode = {};
    ASSERT_EQ(::tcgetattr(shell, &lineMode), 0);
    lineMode.c_lflag |= ICANON | ECHO;
    ASSERT_EQ(::tcsetattr(shell, TCSANOW, &lineMode), 0);
    front.Signal(SIGCONT);
    ASSERT_TRUE(unit.PlayUntilEnded(front)) << "the upload stalled after the continue";
    EXPECT_EQ(front.Wait(), 0) << front.Err();
    EXPECT_EQ(unit.Received, Exchange("YDP", ImageOfContainer(Container), 64, true));
    termios after = {};
    ASSERT_EQ(::tcgetattr(shell, &after), 0);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO), tcflag_t{ICANON | ECHO});
    ::close(shell);
    ::close(terminal);
}

// A disk that fills while the image is written: a file already there keeps
// what it held, and nothing is left beside it. The full disk is played by a
// file-size limit with SIGXFSZ ignored; the same limit set by a shell
// (ulimit -f), which leaves that signal to kill, ends the same way.
class FrontImageOut : public Front, public ::testing::WithParamInterface<bool> {};

TEST_P(FrontImageOut, OntoAFullDiskKeepsTheFileThere)
{
    const bool signalKills = GetParam();
    const fs::path release = Release(Gapped());
    const fs::path image = Dir / "image";
    WriteText(image, "the image of before");
    TFront front(Dir, {release.string(), "--image-out", image.string()}, [signalKills] {
        const rlimit fileSize = {4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &fileSize);
        ::signal(SIGXFSZ, signalKills ? SIG_DFL : SIG_IGN);
    });
    EXPECT_EQ(front.Wait(), 1);
    EXPECT_EQ(front.Err(), "[Error] Output file can't be open ! \n" + image.string() + "\n");
    EXPECT_EQ(ReadText(image), "the image of before");
    EXPECT_FALSE(fs::exists(Dir / "image.part"));
}

INSTANTIATE_TEST_SUITE_P(Cases, FrontImageOut, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "FileSizeLimit" : "FullDisk");
                         });

// The version comes from the release: it reaches the terminal escaped.
TEST_F(Front, ShowsTheReleasesTextEscaped)
{
    Container = MakeContainer(HexWithBlocks({0}), "\x1b]0;x\a", '1');
    WriteBytes(Dir / "release.exe", MakePeImage(Container).Bytes);
    TFront info(Dir, {(Dir / "release.exe").string(), "--info"});
    ASSERT_EQ(info.Wait(), 0) << info.Err();
    EXPECT_EQ(info.Out().substr(0, info.Out().find("used blocks")),
              "VEXO9_race_update \\x1b]0;x\\x07  (1)\n"
              "variant: 1 (VEXO9_race_update)\n"
              "version: \\x1b]0;x\\x07\n");
}

TEST_F(Front, InfoAndImageOutAgreeWithWhatTheSessionSends)
{
    const fs::path release = Release(Gapped());
    TFront info(Dir, {release.string(), "--info", "--page-size", "256", "--image-out", (Dir / "image").string()});
    ASSERT_EQ(info.Wait(), 0) << info.Err();
    EXPECT_EQ(info.Out(),
              "VEXO9_race_update 200822  (1)\n"
              "variant: 1 (VEXO9_race_update)\n"
              "version: 200822\n"
              "used blocks: 41 of 1008\n"
              "last programmed block: 57 (address 0x0390)\n"
              "blocks a session sends for a page of 256 bytes: 64\n");
    EXPECT_EQ(ReadBytes(Dir / "image"), ImageOfContainer(Container));

    ASSERT_TRUE(Device.Start(Dir / "device", Dir / "line", {"--page-size", "256"}));
    TFront front(Dir, {release.string(), "--port", (Dir / "line").string()});
    ASSERT_EQ(front.Wait(), 0) << front.Err();
    ASSERT_EQ(Device.WaitForExit(10s), 0);
    EXPECT_EQ(CountTrace(Trace()).Frames, 64);
    const std::vector<uint8_t> image = ReadBytes(Dir / "image");
    const std::vector<uint8_t> flash = ReadBytes(Dir / "device" / "flash.bin");
    ASSERT_GE(flash.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
}

// What is refused: the exit code and the message, exactly.
struct TRefusal {
    const char* Name;
    std::function<std::vector<std::string>(const fs::path& dir)> Setup;  // the arguments
    int ExitCode;
    std::string Message;  // the error output, "%s" standing for the test's folder
};

class FrontRefusal : public Front, public ::testing::WithParamInterface<TRefusal> {};

fs::path WriteRelease(const fs::path& dir, const std::vector<uint8_t>& bytes)
{
    WriteBytes(dir / "release.exe", bytes);
    return dir / "release.exe";
}

// The text with every "%s" standing for the folder.
std::string InFolder(std::string text, const fs::path& dir)
{
    for (size_t at = text.find("%s"); at != std::string::npos; at = text.find("%s", at + dir.string().size()))
        text.replace(at, 2, dir.string());
    return text;
}

TEST_P(FrontRefusal, ExitsWithItsCodeAndMessage)
{
    TFront front(Dir, GetParam().Setup(Dir));
    EXPECT_EQ(front.Wait(), GetParam().ExitCode);
    EXPECT_EQ(front.Err(), InFolder(GetParam().Message, Dir));
}

// A bad command line: what is wrong, in one line, and where to read more.
std::string BadLine(const std::string& what)
{
    return "bootload-uploader: " + what + "\nTry 'bootload-uploader --help'\n";
}

// A port that did not open: the Windows box's text, and why below it.
std::string NotOpened(const std::string& name, const std::string& device, const std::string& why)
{
    return "[Error] Port " + name + " can't be open ! \n" + device + ": " + why + "\n";
}

const std::string NoSuchDevice = "no such device (unplugged, or another name)";

std::vector<std::string> WithARelease(const fs::path& dir, std::vector<std::string> args)
{
    args.insert(args.begin(), WriteRelease(dir, MakePeImage(MakeContainer(HexWithBlocks({0}))).Bytes).string());
    return args;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrontRefusal,
    ::testing::Values(
        TRefusal{"NoRelease", [](const fs::path&) { return std::vector<std::string>{}; }, 2, BadLine("no release named")},
        TRefusal{"UnknownOption", [](const fs::path&) { return std::vector<std::string>{"r.exe", "--fast"}; }, 2,
                 BadLine("unknown option --fast")},
        TRefusal{"UnknownOptionWithAValue",
                 [](const fs::path&) { return std::vector<std::string>{"r.exe", "--fast=1"}; }, 2,
                 BadLine("unknown option --fast")},
        TRefusal{"UnknownShortOption", [](const fs::path&) { return std::vector<std::string>{"r.exe", "-hx"}; }, 2,
                 BadLine("unknown option -hx")},
        TRefusal{"FlagWithAValue", [](const fs::path&) { return std::vector<std::string>{"r.exe", "--info=yes"}; },
                 2, BadLine("--info takes no value")},
        TRefusal{"BadPageSize",
                 [](const fs::path&) { return std::vector<std::string>{"r.exe", "--info", "--page-size", "70000"}; },
                 2, BadLine("--page-size takes a number of bytes from 0 to 65535, not 70000")},
        TRefusal{"BadPageSizeAfterEquals",
                 [](const fs::path&) { return std::vector<std::string>{"r.exe", "--info", "--page-size=-1"}; }, 2,
                 BadLine("--page-size takes a number of bytes from 0 to 65535, not -1")},
        TRefusal{"CountWithoutStation", [](const fs::path&) { return std::vector<std::string>{"r.exe", "--count=2"}; },
                 2, BadLine("--count needs --station")},
        TRefusal{"ReportWithoutStation",
                 [](const fs::path&) { return std::vector<std::string>{"r.exe", "--report", "r.txt"}; }, 2,
                 BadLine("--report needs --station")},
        TRefusal{"NoUnits",
                 [](const fs::path&) { return std::vector<std::string>{"r.exe", "--station", "--count", "0"}; }, 2,
                 BadLine("--count takes a number of units from 1, not 0")},
        TRefusal{"NoTimeout", [](const fs::path&) { return std::vector<std::string>{"r.exe", "--timeout=0"}; }, 2,
                 BadLine("--timeout takes a number of seconds from 1 to 1000000000, not 0")},
        TRefusal{"EndlessTimeout",
                 [](const fs::path&) { return std::vector<std::string>{"r.exe", "--timeout=9223372036854775807"}; },
                 2, BadLine("--timeout takes a number of seconds from 1 to 1000000000, not 9223372036854775807")},
        // Taken, as far as the release that is not there.
        TRefusal{"StationOptions",
                 [](const fs::path& d) {
                     return std::vector<std::string>{"--station", "--count=3", "--report", (d / "report").string(),
                                                     "--timeout=9", "--json", (d / "release.exe").string()};
                 },
                 4, "[Error] Release can't be open ! \n%s/release.exe\n"},
        // After --, an option's name is the release's.
        TRefusal{"ReleaseAfterTheOptionsEnd",
                 [](const fs::path&) { return std::vector<std::string>{"--", "--info"}; }, 4,
                 "[Error] Release can't be open ! \n--info\n"},
        TRefusal{"PackAfterTheOptionsEnd", [](const fs::path&) { return std::vector<std::string>{"--", "--pack"}; },
                 4, "[Error] Release can't be open ! \n--pack\n"},
        TRefusal{"SecondReleaseAfterTheOptionsEnd",
                 [](const fs::path&) { return std::vector<std::string>{"--info", "--", "a.exe", "-b.exe"}; }, 2,
                 BadLine("one release at a time: -b.exe")},
        TRefusal{"BadPort", [](const fs::path& d) { return WithARelease(d, {"--port", "COM0"}); }, 2,
                 BadLine("a port is COMn (n from 1), a device path or an adapter's name, not COM0")},
        // Each way of giving the port reaches the open.
        TRefusal{"PortAfterEquals",
                 [](const fs::path& d) { return WithARelease(d, {"--port=" + (d / "no-such-tty").string()}); }, 3,
                 NotOpened("%s/no-such-tty", "%s/no-such-tty", NoSuchDevice)},
        TRefusal{"ShortPort",
                 [](const fs::path& d) { return WithARelease(d, {"-p", (d / "no-such-tty").string()}); }, 3,
                 NotOpened("%s/no-such-tty", "%s/no-such-tty", NoSuchDevice)},
        TRefusal{"ShortPortJoined",
                 [](const fs::path& d) { return WithARelease(d, {"-p" + (d / "no-such-tty").string()}); }, 3,
                 NotOpened("%s/no-such-tty", "%s/no-such-tty", NoSuchDevice)},
        TRefusal{"PortIsADirectory",
                 [](const fs::path& d) {
                     fs::create_directory(d / "folder");
                     return WithARelease(d, {"--port", (d / "folder").string()});
                 },
                 3, NotOpened("%s/folder", "%s/folder", "not a serial port")},
        TRefusal{"PortIsAFile",
                 [](const fs::path& d) {
                     WriteText(d / "file", "");
                     return WithARelease(d, {"--port", (d / "file").string()});
                 },
                 3, NotOpened("%s/file", "%s/file", "not a serial port")},
        TRefusal{"MissingFile", [](const fs::path& d) { return std::vector<std::string>{(d / "release.exe").string()}; },
                 4, "[Error] Release can't be open ! \n%s/release.exe\n"},
        TRefusal{"NotAnExecutable",
                 [](const fs::path& d) { return std::vector<std::string>{WriteRelease(d, {'h', 'i'}).string()}; }, 4,
                 "[Error] Not a Windows executable ! \n%s/release.exe\n"},
        TRefusal{"DamagedExecutable",
                 [](const fs::path& d) {
                     std::vector<uint8_t> bytes = MakePeImage(MakeContainer(HexWithBlocks({0}))).Bytes;
                     bytes.resize(0x300);
                     return std::vector<std::string>{WriteRelease(d, bytes).string()};
                 },
                 4, "[Error] Damaged executable ! \n%s/release.exe\n"},
        TRefusal{"NoContainer",
                 [](const fs::path& d) {
                     return std::vector<std::string>{WriteRelease(d, MakePeImage({1, 2}, "ICON", "MAIN").Bytes).string()};
                 },
                 4, "[Error] Resource HEX_FILE \n wasn't found !\n"},
        TRefusal{"ShortContainer",
                 [](const fs::path& d) {
                     return std::vector<std::string>{
                         WriteRelease(d, MakePeImage(std::vector<uint8_t>(20, 1)).Bytes).string()};
                 },
                 4, "[Error] Firmware container too short: 20 bytes (at least 32)\n"},
        TRefusal{"EmptyContainer",
                 [](const fs::path& d) {
                     return std::vector<std::string>{WriteRelease(d, MakePeImage(MakeEmptyContainer()).Bytes).string()};
                 },
                 4, "[Error] No HEX included\n"},
        TRefusal{"BadHex",
                 [](const fs::path& d) {
                     const std::vector<uint8_t> bad = MakeContainer(":0400000001020304F0\n:00000001FF\n");
                     return std::vector<std::string>{WriteRelease(d, MakePeImage(bad).Bytes).string(), "--info"};
                 },
                 1, "[Error] Checksum error (line:1) !\n"},
        TRefusal{"ReleaseIsADirectory",
                 [](const fs::path& d) {
                     fs::create_directory(d / "release.exe");
                     return std::vector<std::string>{(d / "release.exe").string()};
                 },
                 4, "[Error] Release can't be open ! \n%s/release.exe\n"},
        TRefusal{"ReleaseIsAFifo",
                 [](const fs::path& d) {
                     ::mkfifo((d / "release.exe").c_str(), 0644);
                     return std::vector<std::string>{(d / "release.exe").string()};
                 },
                 4, "[Error] Release can't be open ! \n%s/release.exe\n"},
        TRefusal{"ReleaseIsADevice", [](const fs::path&) { return std::vector<std::string>{"/dev/zero"}; }, 4,
                 "[Error] Release can't be open ! \n/dev/zero\n"},
        TRefusal{"ReleaseTooLarge",
                 [](const fs::path& d) {
                     std::vector<uint8_t> bytes = MakePeImage(MakeContainer(HexWithBlocks({0}))).Bytes;
                     WriteRelease(d, bytes);
                     fs::resize_file(d / "release.exe", (uintmax_t{64} << 20) + 1);  // sparse
                     return std::vector<std::string>{(d / "release.exe").string()};
                 },
                 4, "[Error] Release too large ! \n%s/release.exe\n"},
        // Settings that are no file read as none: the Windows program's default port.
        TRefusal{"SettingsAreAFifo",
                 [](const fs::path& d) {
                     ::mkfifo((d / "drive_c" / "windows" / "VEXO9 update.ini").c_str(), 0644);
                     fs::create_symlink(d / "no-such-tty", d / "dosdevices" / "com1");
                     return std::vector<std::string>{
                         WriteRelease(d, MakePeImage(MakeContainer(HexWithBlocks({0}))).Bytes).string()};
                 },
                 3, NotOpened("COM1", "%s/dosdevices/com1", NoSuchDevice)},
        TRefusal{"SettingsAreADevice",
                 [](const fs::path& d) {
                     fs::create_symlink("/dev/zero", d / "drive_c" / "windows" / "VEXO9 update.ini");
                     fs::create_symlink(d / "no-such-tty", d / "dosdevices" / "com1");
                     return std::vector<std::string>{
                         WriteRelease(d, MakePeImage(MakeContainer(HexWithBlocks({0}))).Bytes).string()};
                 },
                 3, NotOpened("COM1", "%s/dosdevices/com1", NoSuchDevice)},
        TRefusal{"EmptyPort",
                 [](const fs::path&) { return std::vector<std::string>{"r.exe", "--port", ""}; }, 2,
                 BadLine("--port needs a value")},
        TRefusal{"EmptyPortAfterEquals", [](const fs::path&) { return std::vector<std::string>{"r.exe", "--port="}; },
                 2, BadLine("--port needs a value")},
        TRefusal{"ShortPortWithoutValue", [](const fs::path&) { return std::vector<std::string>{"r.exe", "-p"}; }, 2,
                 BadLine("-p needs a value")},
        TRefusal{"EmptyImageOut",
                 [](const fs::path&) { return std::vector<std::string>{"r.exe", "--image-out", ""}; }, 2,
                 BadLine("--image-out needs a value")},
        TRefusal{"EmptyRelease", [](const fs::path&) { return std::vector<std::string>{"", "--info"}; }, 2,
                 BadLine("an empty release name")},
        TRefusal{"PortNotThere",
                 [](const fs::path& d) {
                     return std::vector<std::string>{
                         WriteRelease(d, MakePeImage(MakeContainer(HexWithBlocks({0}))).Bytes).string(), "--port",
                         (d / "no-such-tty").string()};
                 },
                 3, NotOpened("%s/no-such-tty", "%s/no-such-tty", NoSuchDevice)}),
    [](const ::testing::TestParamInfo<TRefusal>& info) { return std::string(info.param.Name); });

// The port a session takes when --port names none: $BOOTLOAD_PORT, an
// empty one counting as unset, then the settings'. Every port named leads
// nowhere, so the message says which one was taken.
struct TPortSource {
    const char* Name;
    std::vector<std::string> Options;
    std::string Environment;
    std::string Taken;   // the port, as the message names it
    std::string Device;  // the device behind it
};

class FrontPortSource : public Front, public ::testing::WithParamInterface<TPortSource> {};

TEST_P(FrontPortSource, IsTheFirstThatNamesOne)
{
    const std::string stored = "[BOOTLOADER]\r\nComPort=3\r\n";
    WriteBytes(Dir / "drive_c" / "windows" / "VEXO9 update.ini", std::vector<uint8_t>(stored.begin(), stored.end()));
    fs::create_symlink(Dir / "no-such-tty", Dir / "dosdevices" / "com3");
    std::vector<std::string> options;
    for (const std::string& option : GetParam().Options)
        options.push_back(InFolder(option, Dir));
    const std::string environment = InFolder(GetParam().Environment, Dir);
    TFront front(Dir, WithARelease(Dir, options),
                 [environment] { ::setenv("BOOTLOAD_PORT", environment.c_str(), 1); });
    EXPECT_EQ(front.Wait(), 3);
    EXPECT_EQ(front.Err(), NotOpened(InFolder(GetParam().Taken, Dir), InFolder(GetParam().Device, Dir), NoSuchDevice));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrontPortSource,
    ::testing::Values(TPortSource{"OptionFirst", {"--port", "%s/option-tty"}, "%s/environment-tty", "%s/option-tty",
                                  "%s/option-tty"},
                      TPortSource{"EnvironmentBeforeSettings", {}, "%s/environment-tty", "%s/environment-tty",
                                  "%s/environment-tty"},
                      TPortSource{"EmptyEnvironmentIsUnset", {}, "", "COM3", "%s/dosdevices/com3"}),
    [](const ::testing::TestParamInfo<TPortSource>& info) { return std::string(info.param.Name); });

TEST_F(Front, ListsNoPortsWhereThereAreNone)
{
    const fs::path system = Dir / "no-system";
    TFront front(Dir, {"--list-ports"}, [system] { ::setenv("BOOTLOAD_SYSTEM_ROOT", system.c_str(), 1); });
    EXPECT_EQ(front.Wait(), 0);
    EXPECT_EQ(front.Out(), "");
    EXPECT_EQ(front.Err(), "bootload-uploader: no serial ports found\n");
}

// USB adapters as sysfs and udev show them, in a tree the front is pointed
// at: two clones that share a serial number, and one of its own whose node
// leads to the unit's line at Dir/line.
class FrontNamedPorts : public Front {
protected:
    void SetUp() override
    {
        Front::SetUp();
        Adapter("1-1", "ttyUSB0", "A50285BI");
        Adapter("1-2", "ttyUSB1", "A50285BI");
        Adapter("1-3", "ttyUSB2", "DN02ABCD");
        Tree.File("dev/ttyUSB0", "");
        Tree.File("dev/ttyUSB1", "");
        Tree.LinkOut("dev/ttyUSB2", (Dir / "line").string());
        Tree.Link(ById, "dev/ttyUSB2");
        ::setenv("BOOTLOAD_SYSTEM_ROOT", fs::path(Tree.Path("dev")).parent_path().c_str(), 1);
    }

    void TearDown() override
    {
        ::unsetenv("BOOTLOAD_SYSTEM_ROOT");
        Front::TearDown();
    }

    void Adapter(const std::string& usb, const std::string& tty, const std::string& serial)
    {
        const std::string device = "sys/devices/pci0000:00/0000:00:14.0/usb1/" + usb;
        const std::string port = device + "/" + usb + ":1.0/" + tty;
        Tree.File(device + "/idVendor", "0403\n");
        Tree.File(device + "/idProduct", "6001\n");
        Tree.File(device + "/serial", serial + "\n");
        Tree.File(device + "/product", "FT232R USB UART\n");
        Tree.Driver(device + "/" + usb + ":1.0", "usb", "ftdi_sio");
        Tree.Driver(port, "usb-serial", "ftdi_sio");
        Tree.Tty(port, tty);
    }

    std::string Node(const std::string& tty) const { return Tree.Path("dev/" + tty); }

    // As --list-ports shows the adapter: "may-open=missing" for one whose node leads nowhere.
    std::string ListLine(const std::string& tty, const std::string& serial, const std::string& mayOpen = "yes") const
    {
        return Node(tty) + " driver=ftdi_sio usb=0403:6001 serial=" + serial + " product=\"FT232R USB UART\" may-open=" +
               mayOpen;
    }

    const std::string ById = "dev/serial/by-id/usb-FTDI_FT232R_USB_UART_DN02ABCD-if00-port0";
    TSerialTree Tree;
};

TEST_F(FrontNamedPorts, ListsEveryAdapterWithoutARelease)
{
    TFront front(Dir, {"--list-ports"});
    EXPECT_EQ(front.Wait(), 0);
    EXPECT_EQ(front.Out(), ListLine("ttyUSB0", "A50285BI") + "\n" + ListLine("ttyUSB1", "A50285BI") + "\n" +
                               ListLine("ttyUSB2", "DN02ABCD", "missing") + "\n");
    EXPECT_EQ(front.Err(), "");
}

// A list that a full disk cut short is no list: it says so, exit 1.
TEST_F(FrontNamedPorts, SaysWhenTheListCannotBeWritten)
{
    TFront front(Dir, {"--list-ports"}, [] { ::dup2(::open("/dev/full", O_WRONLY | O_CLOEXEC), 1); });
    EXPECT_EQ(front.Wait(), 1);
    EXPECT_EQ(front.Err(), "bootload-uploader: the list of ports cannot be written: No space left on device\n");
}

TEST_F(FrontNamedPorts, FlashesTheAdapterItsSerialNumberNames)
{
    const fs::path release = Release(BlockRange(0, 8));
    ASSERT_TRUE(Device.Start(Dir / "device", Dir / "line"));
    TFront front(Dir, {release.string(), "--port", "DN02ABCD"});
    ASSERT_EQ(front.Wait(), 0) << front.Err();
    ASSERT_EQ(Device.WaitForExit(10s), 0);
    EXPECT_TRUE(FlashHoldsTheImage());
}

// A name of several adapters is refused with them all; one of none is a
// port not opened; one found names its node from then on. With several
// ports, every name is resolved before any session starts.
TEST_F(FrontNamedPorts, SaysWhatANameCameTo)
{
    const fs::path release = Release(BlockRange(0, 8));
    TFront several(Dir, {release.string(), "--port", "a50285bi"});
    EXPECT_EQ(several.Wait(), 2);
    EXPECT_EQ(several.Err(), "bootload-uploader: a50285bi matches 2 serial ports; give one by its path:\n  " +
                                 ListLine("ttyUSB0", "A50285BI") + "\n  " + ListLine("ttyUSB1", "A50285BI") + "\n");
    TFront none(Dir, {release.string(), "--port", "0403:6015"});
    EXPECT_EQ(none.Wait(), 3);
    EXPECT_EQ(none.Err(), "bootload-uploader: no serial port matches 0403:6015\n");
    TFront gone(Dir, {release.string(), "-p", "0403:6001:dn02abcd"});
    EXPECT_EQ(gone.Wait(), 3);
    EXPECT_EQ(gone.Err(), NotOpened(Node("ttyUSB2"), Node("ttyUSB2"), NoSuchDevice));
    TFront oneOfSeveral(Dir, {release.string(), "--port", (Dir / "no-such-tty").string(), "--port", "0403:6015"});
    EXPECT_EQ(oneOfSeveral.Wait(), 3);
    EXPECT_EQ(oneOfSeveral.Err(), "bootload-uploader: no serial port matches 0403:6015\n");
    EXPECT_EQ(oneOfSeveral.Out(), "VEXO9_race_update 200822  (1)\n");  // no session, no table
}

// However a device is named, it takes one session: its serial number, its
// by-id link, its node and where the node leads are one port.
TEST_F(FrontNamedPorts, RefusesOneDeviceNamedTwice)
{
    const fs::path release = Release(BlockRange(0, 8));
    ASSERT_TRUE(Device.Start(Dir / "device", Dir / "line"));
    for (const std::string& other : {Tree.Path(ById), Node("ttyUSB2"), (Dir / "line").string()}) {
        TFront front(Dir, {release.string(), "--port", "DN02ABCD", "--port", other});
        EXPECT_EQ(front.Wait(), 2) << other;
        EXPECT_EQ(front.Err(), BadLine("one session a port: DN02ABCD and " + other + " are the same port"));
    }
}


// Several units at once, one bootsim each: a session a port, and a closing
// table that says how each ended.
class FrontSeveralUnits : public Front {
protected:
    // Starts a device for each unit, with the options given for it.
    bool StartUnits(const std::vector<std::vector<std::string>>& options)
    {
        Units = std::vector<TBootsimProcess>(options.size());
        for (size_t i = 0; i < options.size(); ++i) {
            fs::create_directories(Port(i).parent_path());
            if (!Units[i].Start(Port(i).parent_path(), Port(i), options[i]))
                return false;
        }
        return true;
    }

    fs::path Port(size_t unit) const { return Dir / ("unit" + std::to_string(unit)) / "tty"; }

    std::vector<std::string> Arguments(const fs::path& release) const
    {
        std::vector<std::string> args{release.string()};
        for (size_t i = 0; i < Units.size(); ++i)
            args.insert(args.end(), {"--port", Port(i).string()});
        return args;
    }

    bool UnitHoldsTheImage(size_t unit)
    {
        const std::vector<uint8_t> flash = ReadBytes(Units[unit].Dir / "flash.bin");
        const std::vector<uint8_t> image = ImageOfContainer(Container);
        return flash.size() >= image.size() && std::equal(image.begin(), image.end(), flash.begin());
    }

    std::vector<TBootsimProcess> Units;
};

// The closing table's rows without their seconds, single spaces between
// the rest: "PORT RESULT SENT/COUNT".
std::vector<std::string> TableRows(const std::string& out)
{
    std::vector<std::string> rows;
    std::istringstream lines(out.substr(std::min(out.size(), out.rfind("\nport "))));
    std::string line;
    std::getline(lines, line);  // the end of the line before
    std::getline(lines, line);  // the table's head
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::vector<std::string> fields;
        for (std::string word; words >> word;)
            fields.push_back(word);
        if (fields.empty())
            continue;
        fields.pop_back();  // the seconds
        std::string row;
        for (const std::string& field : fields)
            row += (row.empty() ? "" : " ") + field;
        rows.push_back(row);
    }
    return rows;
}

// Waits until the output holds the text; false when it does not come.
bool WaitForOutput(TFront& front, const std::string& text)
{
    const auto giveUp = std::chrono::steady_clock::now() + 20s;
    while (front.Out().find(text) == std::string::npos && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(2ms);
    return front.Out().find(text) != std::string::npos;
}

TEST_F(FrontSeveralUnits, FlashesEveryUnitAndTellsWhichOneWasLost)
{
    const fs::path release = Release(BlockRange(0, 24));
    ASSERT_TRUE(StartUnits({{}, {"--vanish-after", "3"}, {}}));
    TFront front(Dir, Arguments(release));
    EXPECT_EQ(front.Wait(), 5) << front.Out() << front.Err();
    EXPECT_EQ(Units[0].WaitForExit(10s), 0);
    EXPECT_EQ(Units[1].WaitForExit(10s), 4);
    EXPECT_EQ(Units[2].WaitForExit(10s), 0);
    EXPECT_TRUE(UnitHoldsTheImage(0));
    EXPECT_TRUE(UnitHoldsTheImage(2));
    EXPECT_EQ(TableRows(front.Out()), (std::vector<std::string>{Port(0).string() + " uploaded 24/24",
                                                                Port(1).string() + " port lost 4/24",
                                                                Port(2).string() + " uploaded 24/24"}))
        << front.Out();
    for (size_t i = 0; i < Units.size(); ++i)
        EXPECT_NE(front.Out().find(Port(i).string() + ": Upload (programming FLASH memory)\n"), std::string::npos);
    EXPECT_EQ(front.Err(), Port(1).string() + ": [Error] Port " + Port(1).string() + " lost !\n");
    EXPECT_EQ(front.Out().find_first_of("\r\x1b"), std::string::npos) << "redrawn off a terminal";
}

// Quiet: the sessions' errors and the closing table, nothing more.
TEST_F(FrontSeveralUnits, QuietShowsOnlyTheErrorsAndTheTable)
{
    const fs::path release = Release(BlockRange(0, 24));
    ASSERT_TRUE(StartUnits({{}, {"--vanish-after", "3"}}));
    std::vector<std::string> args = Arguments(release);
    args.push_back("--quiet");
    TFront front(Dir, args);
    EXPECT_EQ(front.Wait(), 5) << front.Out() << front.Err();
    EXPECT_EQ(front.Out().substr(0, 5), "port ") << front.Out();
    EXPECT_EQ(TableRows("\n" + front.Out()), (std::vector<std::string>{Port(0).string() + " uploaded 24/24",
                                                                       Port(1).string() + " port lost 4/24"}))
        << front.Out();
    EXPECT_EQ(front.Err(), Port(1).string() + ": [Error] Port " + Port(1).string() + " lost !\n");
}

// --json with several units: each line a JSON object naming its unit's
// port, the result of each among them; the table goes to stderr.
TEST_F(FrontSeveralUnits, JsonLinesNameEachUnit)
{
    const fs::path release = Release(BlockRange(0, 24));
    ASSERT_TRUE(StartUnits({{}, {"--vanish-after", "3"}}));
    std::vector<std::string> args = Arguments(release);
    args.push_back("--json");
    TFront front(Dir, args);
    EXPECT_EQ(front.Wait(), 5) << front.Out() << front.Err();
    std::istringstream out(front.Out());
    for (std::string line; std::getline(out, line);)
        EXPECT_EQ(line.rfind("{\"event\":\"", 0), 0u) << line;
    const std::pair<size_t, std::string> results[] = {{0, "\"result\":\"uploaded\",\"exit\":0,\"blocks\":24"},
                                                      {1, "\"result\":\"port lost\",\"exit\":5,\"blocks\":4"}};
    for (const auto& [unit, result] : results)
        EXPECT_NE(front.Out().find("{\"event\":\"result\",\"port\":\"" + Port(unit).string() + "\"," + result),
                  std::string::npos)
            << front.Out();
    EXPECT_EQ(TableRows("\n" + front.Err().substr(front.Err().find("port "))),
              (std::vector<std::string>{Port(0).string() + " uploaded 24/24", Port(1).string() + " port lost 4/24"}))
        << front.Err();
}

// The parent resolves an adapter's name, and its sessions and table go by
// the device found.
TEST_F(FrontNamedPorts, SeveralUnitsGoByTheDevicesFound)
{
    const fs::path release = Release(BlockRange(0, 8));
    ASSERT_TRUE(Device.Start(Dir / "device", Dir / "line"));
    TBootsimProcess other;
    fs::create_directories(Dir / "other");
    ASSERT_TRUE(other.Start(Dir / "other", Dir / "other" / "tty"));
    TFront front(Dir, {release.string(), "--port", "DN02ABCD", "--port", (Dir / "other" / "tty").string()});
    EXPECT_EQ(front.Wait(), 0) << front.Out() << front.Err();
    EXPECT_EQ(TableRows(front.Out()), (std::vector<std::string>{Node("ttyUSB2") + " uploaded 8/8",
                                                                (Dir / "other" / "tty").string() + " uploaded 8/8"}))
        << front.Out();
    ASSERT_EQ(Device.WaitForExit(10s), 0);
    EXPECT_TRUE(FlashHoldsTheImage());
}

// A file of /proc as it reads now; empty when its process is gone (a read
// of a process that ends meanwhile fails, where a stream would throw).
std::string ReadProcFile(const fs::path& path)
{
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char bytes[4096];
    for (ssize_t count; (count = ::read(fd, bytes, sizeof bytes)) > 0;)
        text.append(bytes, static_cast<size_t>(count));
    ::close(fd);
    return text;
}

// The process of the session on a port, found by its command line.
pid_t SessionOnPort(const fs::path& port)
{
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string command = ReadProcFile(entry.path() / "cmdline");
        std::replace(command.begin(), command.end(), '\0', ' ');
        if (command.find("--port " + port.string() + " --report-fd") != std::string::npos)
            return static_cast<pid_t>(std::stoi(name));
    }
    return -1;
}

// A unit that announces and never answers more: the test holds the other
// end of its line.
class TMuteUnit {
public:
    explicit TMuteUnit(const fs::path& link)
    {
        Master_ = ::open("/dev/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (Master_ >= 0 && ::grantpt(Master_) == 0 && ::unlockpt(Master_) == 0) {
            fs::create_directories(link.parent_path());
            fs::create_symlink(::ptsname(Master_), link);
        }
    }
    ~TMuteUnit() { ::close(Master_); }
    TMuteUnit(const TMuteUnit&) = delete;
    TMuteUnit& operator=(const TMuteUnit&) = delete;

    // Announces every 20 ms, as a unit switched on does, until the front says the text.
    bool AnnounceUntil(TFront& front, const std::string& text)
    {
        const auto giveUp = std::chrono::steady_clock::now() + 20s;
        while (front.Out().find(text) == std::string::npos && std::chrono::steady_clock::now() < giveUp) {
            (void)!::write(Master_, "1", 1);
            std::this_thread::sleep_for(20ms);
        }
        return front.Out().find(text) != std::string::npos;
    }

private:
    int Master_ = -1;
};

// Ctrl-C once one unit finished and the other fell silent: the silent
// unit's session sends nothing more, and the table says which is which.
TEST_F(FrontSeveralUnits, CtrlCCancelsTheUnitsStillFlashing)
{
    const fs::path release = Release(BlockRange(0, 24));
    ASSERT_TRUE(StartUnits({{}, {"--silent-after", "5"}}));
    TFront front(Dir, Arguments(release));
    ASSERT_TRUE(WaitForOutput(front, Port(0).string() + ": uploaded\n")) << front.Out() << front.Err();
    front.Signal(SIGINT);
    EXPECT_EQ(front.Wait(), 130) << front.Out() << front.Err();
    EXPECT_EQ(Units[0].WaitForExit(10s), 0);
    EXPECT_TRUE(UnitHoldsTheImage(0));
    EXPECT_EQ(TableRows(front.Out()), (std::vector<std::string>{Port(0).string() + " uploaded 24/24",
                                                                Port(1).string() + " cancelled 5/24"}))
        << front.Out();
    const TTraceCount silent = CountTrace(Units[1].Dir / "trace.txt");
    EXPECT_EQ(silent.Frames, 6);
    EXPECT_FALSE(silent.EndSent);
}

// A unit's session that dies by a signal is a failure of its own, worse
// than another unit's upload.
TEST_F(FrontSeveralUnits, ASessionKilledIsAFailureOfItsOwn)
{
    const fs::path release = Release(BlockRange(0, 24));
    ASSERT_TRUE(StartUnits({{}}));
    const fs::path mutePort = Dir / "mute" / "tty";
    TMuteUnit mute(mutePort);
    std::vector<std::string> args = Arguments(release);
    args.insert(args.end(), {"--port", mutePort.string()});
    TFront front(Dir, args);
    ASSERT_TRUE(WaitForOutput(front, Port(0).string() + ": uploaded\n")) << front.Out() << front.Err();
    // Killed after it answered an announce, before any block went out.
    ASSERT_TRUE(mute.AnnounceUntil(front, mutePort.string() + ": Upload (starting bootloader)\n")) << front.Out();
    const pid_t session = SessionOnPort(mutePort);
    ASSERT_GT(session, 0);
    ::kill(session, SIGKILL);
    EXPECT_EQ(front.Wait(), 6) << front.Out() << front.Err();
    EXPECT_EQ(TableRows(front.Out()), (std::vector<std::string>{Port(0).string() + " uploaded 24/24",
                                                                mutePort.string() + " died 0/0"}))
        << front.Out();
}

// A unit that never announced itself was sent nothing: its row says 0/0,
// though its session counted the blocks it would send as soon as it began
// (long before the other unit is flashed).
TEST_F(FrontSeveralUnits, AUnitThatNeverAnnouncedShowsNoBlocks)
{
    const fs::path release = Release(BlockRange(0, 24));
    ASSERT_TRUE(StartUnits({{}}));
    const fs::path silentPort = Dir / "silent" / "tty";
    TMuteUnit silent(silentPort);
    std::vector<std::string> args = Arguments(release);
    args.insert(args.end(), {"--port", silentPort.string()});
    TFront front(Dir, args);
    ASSERT_TRUE(WaitForOutput(front, Port(0).string() + ": uploaded\n")) << front.Out() << front.Err();
    front.Signal(SIGINT);
    EXPECT_EQ(front.Wait(), 130) << front.Out() << front.Err();
    EXPECT_EQ(TableRows(front.Out()), (std::vector<std::string>{Port(0).string() + " uploaded 24/24",
                                                                silentPort.string() + " cancelled 0/0"}))
        << front.Out();
}

// Waits until the process is stopped (its state 'T'); false when it does not stop.
bool WaitUntilStopped(pid_t pid)
{
    const auto giveUp = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        const std::string stat = ReadProcFile("/proc/" + std::to_string(pid) + "/stat");
        const size_t state = stat.rfind(") ");
        if (state != std::string::npos && state + 2 < stat.size() && stat[state + 2] == 'T')
            return true;
        if (std::chrono::steady_clock::now() >= giveUp)
            return false;
        std::this_thread::sleep_for(2ms);
    }
}

// A cancel while one unit's session is stopped (SIGSTOP) reaches it too:
// the front does not wait for someone to continue it, and both units are
// cancelled.
class FrontSeveralUnitsCancel : public FrontSeveralUnits, public ::testing::WithParamInterface<int> {};

TEST_P(FrontSeveralUnitsCancel, ReachesAStoppedSession)
{
    const fs::path release = Release(BlockRange(0, 24));
    const std::vector<fs::path> ports{Dir / "mute0" / "tty", Dir / "mute1" / "tty"};
    TMuteUnit running(ports[0]);
    TMuteUnit stopped(ports[1]);
    TFront front(Dir, {release.string(), "--port", ports[0].string(), "--port", ports[1].string()});
    for (const fs::path& port : ports)
        ASSERT_TRUE(WaitForOutput(front, port.string() + ": Upload (waiting for connection)\n")) << front.Out();
    const pid_t session = SessionOnPort(ports[1]);
    ASSERT_GT(session, 0);
    ::kill(session, SIGSTOP);
    ASSERT_TRUE(WaitUntilStopped(session));
    front.Signal(GetParam());
    const int exitCode = front.Wait();
    if (exitCode < 0)
        ::kill(session, SIGKILL);  // still stopped, its parent alive: not to outlive the test
    EXPECT_EQ(exitCode, 130) << front.Out() << front.Err();
    // Their blocks are left out: a cancel may come before a session counted them.
    const std::vector<std::string> rows = TableRows(front.Out());
    ASSERT_EQ(rows.size(), ports.size()) << front.Out();
    for (size_t i = 0; i < ports.size(); ++i)
        EXPECT_EQ(rows[i].substr(0, rows[i].rfind(' ')), ports[i].string() + " cancelled") << front.Out();
}

INSTANTIATE_TEST_SUITE_P(Signals, FrontSeveralUnitsCancel, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGINT ? "Int" : info.param == SIGTERM ? "Term" : "Hup");
                         });

// What the front drew on a terminal of the given width, read from the
// terminal's other end until the front ended.
std::string DrawnOnATerminal(const fs::path& dir, const std::vector<std::string>& args, unsigned short columns,
                             int& exitCode)
{
    const int terminal = ::open("/dev/ptmx", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0)
        return "";
    const winsize size = {24, columns, 0, 0};
    ::ioctl(terminal, TIOCSWINSZ, &size);
    const std::string screen = ::ptsname(terminal);
    TFront front(dir, args, [screen] { ::dup2(::open(screen.c_str(), O_RDWR | O_NOCTTY), 1); });
    std::string shown;
    char bytes[4096];
    bool ended = false;
    for (;;) {
        ended = ended || front.Ended();
        pollfd watch = {terminal, POLLIN, 0};
        ::poll(&watch, 1, 20);
        const ssize_t count = ::read(terminal, bytes, sizeof bytes);
        if (count > 0)
            shown.append(bytes, static_cast<size_t>(count));
        else if (ended)
            break;  // the front is gone and its last bytes are read
    }
    ::close(terminal);
    exitCode = front.Wait();
    shown.erase(std::remove(shown.begin(), shown.end(), '\r'), shown.end());  // the terminal's own, before '\n'
    return shown;
}

// On a terminal, a line a unit redrawn in place, each cut to the terminal's
// width (a line that wrapped would throw the redraw off), then the table.
TEST_F(FrontSeveralUnits, DrawsALineAUnitThatFitsTheTerminal)
{
    const fs::path release = Release(BlockRange(0, 24));
    ASSERT_TRUE(StartUnits({{}, {}}));
    int exitCode = -1;
    const std::string shown = DrawnOnATerminal(Dir, Arguments(release), 60, exitCode);
    EXPECT_EQ(exitCode, 0) << shown;
    int unitLines = 0;
    for (size_t end = shown.find("\x1b[K"); end != std::string::npos; end = shown.find("\x1b[K", end + 1)) {
        const size_t start = shown.find_last_of("\n", end) + 1;
        std::string line = shown.substr(start, end - start);
        // Back up over the unit lines, and clear below them for a message.
        for (const char* move : {"\x1b[2A", "\x1b[J"})
            if (line.compare(0, std::strlen(move), move) == 0)
                line.erase(0, std::strlen(move));
        EXPECT_LT(line.size(), 60u) << line;
        ++unitLines;
    }
    EXPECT_GE(unitLines, 4);  // drawn at least twice
    EXPECT_EQ(TableRows(shown),
              (std::vector<std::string>{Port(0).string() + " uploaded 24/24", Port(1).string() + " uploaded 24/24"}))
        << shown;
}

// Quiet, on a terminal as well: no stages and no progress drawn, the
// result line alone.
TEST_F(Front, QuietSaysOnlyTheResult)
{
    const fs::path release = Release(BlockRange(0, 24));
    ASSERT_TRUE(Device.Start(Dir / "device", Dir / "line"));
    int exitCode = -1;
    const std::string shown =
        DrawnOnATerminal(Dir, {release.string(), "--quiet", "--port", (Dir / "line").string()}, 80, exitCode);
    EXPECT_EQ(exitCode, 0) << shown;
    EXPECT_EQ(shown.substr(0, shown.find(" in ")), "Uploaded 24 blocks") << shown;
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 1) << shown;
    EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
    ASSERT_EQ(Device.WaitForExit(10s), 0);
    EXPECT_TRUE(FlashHoldsTheImage());
}

// Two sessions on one line would garble both units: refused before any starts.
TEST_F(FrontSeveralUnits, RefusesAPortGivenTwice)
{
    const fs::path release = Release(BlockRange(0, 4));
    TFront front(Dir, {release.string(), "--port", (Dir / "line").string(), "--port", (Dir / "line").string()});
    EXPECT_EQ(front.Wait(), 2);
    EXPECT_EQ(front.Err(), BadLine("one session a port: " + (Dir / "line").string() + " is given twice"));
}

}  // namespace

namespace {

// A line on which no unit ever speaks: a pty whose other end stays silent.
class TSilentLine {
public:
    explicit TSilentLine(const fs::path& link)
    {
        Master_ = ::open("/dev/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (Master_ >= 0 && ::grantpt(Master_) == 0 && ::unlockpt(Master_) == 0)
            fs::create_symlink(::ptsname(Master_), link);
    }
    ~TSilentLine()
    {
        if (Master_ >= 0)
            ::close(Master_);
    }
    TSilentLine(const TSilentLine&) = delete;
    TSilentLine& operator=(const TSilentLine&) = delete;

private:
    int Master_ = -1;
};

// A bench in CI cannot wait for ever: --timeout gives up on a silent line.
TEST_F(Front, GivesUpWhenNoUnitAnnouncesInTime)
{
    const fs::path release = Release(BlockRange(0, 4));
    TSilentLine line(Dir / "line");
    TFront front(Dir, {release.string(), "--timeout", "1", "--port", (Dir / "line").string()});
    EXPECT_EQ(front.Wait(), 8) << front.Err();
    EXPECT_NE(front.Out().find("No unit announced itself in time."), std::string::npos) << front.Out();
}

// --json: stdout holds only JSON Lines, the stages, progress and the
// result; the title and the texts for people go to stderr.
TEST_F(Front, JsonLinesForScripts)
{
    const fs::path release = Release(BlockRange(0, 40));
    ASSERT_TRUE(Device.Start(Dir / "device", Dir / "line"));
    TFront front(Dir, {release.string(), "--json", "--port", (Dir / "line").string()});
    ASSERT_EQ(front.Wait(), 0) << front.Err();
    std::istringstream out(front.Out());
    std::vector<std::string> lines;
    for (std::string line; std::getline(out, line);)
        lines.push_back(line);
    ASSERT_GE(lines.size(), 5u) << front.Out();
    for (const std::string& line : lines)
        EXPECT_EQ(line.rfind("{\"event\":\"", 0), 0u) << line;
    const std::string port = "\"port\":\"" + (Dir / "line").string() + "\"";
    EXPECT_EQ(lines.front(),
              "{\"event\":\"stage\"," + port + ",\"state\":1,\"caption\":\"Upload (waiting for connection)\"}");
    EXPECT_NE(front.Out().find("\"state\":5,\"caption\":\"Upload (programming FLASH memory)\""), std::string::npos);
    EXPECT_NE(front.Out().find("{\"event\":\"progress\"," + port + ",\"blocks\":40,\"count\":40,"), std::string::npos);
    const std::string result = "{\"event\":\"result\"," + port + ",\"result\":\"uploaded\",\"exit\":0,\"blocks\":40,";
    EXPECT_EQ(lines.back().rfind(result, 0), 0u) << lines.back();
    EXPECT_NE(front.Err().find("VEXO9_race_update"), std::string::npos) << front.Err();
    ASSERT_EQ(Device.WaitForExit(10s), 0);
    EXPECT_TRUE(FlashHoldsTheImage());
}

// Line errors: a reply to a frame's data makes the session start over, and
// it says so to people and to scripts; a unit that says nothing through a
// whole start-over ends with the noisy-line stop, exit 7.
TEST_F(Front, LineErrorsStartOverAndSaySo)
{
    const fs::path release = Release(BlockRange(0, 40));
    ASSERT_TRUE(Device.Start(Dir / "device", Dir / "line", {"--noise-byte", "0x44:10:1"}));
    TFront front(Dir, {release.string(), "--json", "--port", (Dir / "line").string()});
    ASSERT_EQ(front.Wait(), 0) << front.Err();
    const std::string port = "\"port\":\"" + (Dir / "line").string() + "\"";
    EXPECT_NE(front.Out().find("{\"event\":\"started-over\"," + port +
                               ",\"times\":1,\"text\":\"line errors: started over 1 time\"}"),
              std::string::npos)
        << front.Out();
    EXPECT_NE(front.Err().find("\n  line errors: started over 1 time\n"), std::string::npos) << front.Err();
    ASSERT_EQ(Device.WaitForExit(10s), 0);
    EXPECT_TRUE(FlashHoldsTheImage());
}

TEST_F(Front, AUnitSilentThroughAStartOverIsTheNoisyLineStop)
{
    const fs::path release = Release(BlockRange(0, 40));
    ASSERT_TRUE(Device.Start(Dir / "device", Dir / "line", {"--silent-after", "3"}));
    TFront front(Dir, {release.string(), "--port", (Dir / "line").string()});
    EXPECT_EQ(front.Wait(), 7) << front.Out() << front.Err();
    EXPECT_NE(front.Err().find("Line too noisy, upload stopped !"), std::string::npos) << front.Err();
    EXPECT_EQ(front.Out().find("Uploaded"), std::string::npos) << front.Out();
}

// --timeout holds for each of several units: silent ports give up in
// time, each row saying no unit came.
TEST_F(FrontSeveralUnits, GivesUpOnEverySilentPortInTime)
{
    const fs::path release = Release(BlockRange(0, 4));
    const std::vector<fs::path> ports{Dir / "mute0" / "tty", Dir / "mute1" / "tty"};
    TMuteUnit first(ports[0]);
    TMuteUnit second(ports[1]);
    TFront front(Dir, {release.string(), "--timeout", "1", "--port", ports[0].string(), "--port", ports[1].string()});
    EXPECT_EQ(front.Wait(15s), 8) << front.Out() << front.Err();
    EXPECT_EQ(TableRows(front.Out()),
              (std::vector<std::string>{ports[0].string() + " no unit 0/0", ports[1].string() + " no unit 0/0"}))
        << front.Out();
}

// A station on one port, its unit played by the test.
class FrontStation : public Front {
protected:
    // Runs the station with the options until it ends, the unit playing throughout.
    int RunStation(const std::vector<std::string>& options, TUnitPlay play = {})
    {
        const fs::path release = Release(BlockRange(0, 8));
        fs::remove(Dir / "line");  // the line of the run before
        TPlayedUnit unit(Dir / "line", play);
        std::vector<std::string> args{release.string(), "--station", "--port", (Dir / "line").string()};
        args.insert(args.end(), options.begin(), options.end());
        TFront front(Dir, args);
        const bool ended = unit.PlayUntilEnded(front, 30s);
        Out = front.Out();
        Err = front.Err();
        return ended ? front.Wait() : -1;
    }

    std::string Out;
    std::string Err;
};

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// --json: stdout holds the unit's JSON Lines alone, the station's lines go
// to stderr; --quiet: no word of waiting, the unit's line and the summary.
TEST_F(FrontStation, TakesJsonAndQuiet)
{
    ASSERT_EQ(RunStation({"--count", "1", "--json"}), 0) << Out << Err;
    const std::string port = "\"port\":\"" + (Dir / "line").string() + "\"";
    for (const std::string& line : Lines(Out))
        EXPECT_EQ(line.rfind("{\"event\":\"", 0), 0u) << line;
    EXPECT_EQ(Lines(Out).front(),
              "{\"event\":\"stage\"," + port + ",\"state\":1,\"caption\":\"Upload (waiting for connection)\"}");
    EXPECT_EQ(Lines(Out).back().rfind("{\"event\":\"result\"," + port + ",\"result\":\"uploaded\",\"exit\":0,\"blocks\":8,", 0),
              0u)
        << Out;
    EXPECT_NE(Err.find((Dir / "line").string() + ": waiting for a unit\n"), std::string::npos) << Err;
    EXPECT_NE(Err.find("\nstation: 1 flashed, 0 failed\n"), std::string::npos) << Err;

    ASSERT_EQ(RunStation({"--count", "1", "--quiet"}), 0) << Out << Err;
    const std::vector<std::string> lines = Lines(Out);
    ASSERT_EQ(lines.size(), 2u) << Out;
    EXPECT_NE(lines[0].find("  200822  uploaded  8/8 blocks  "), std::string::npos) << Out;
    EXPECT_EQ(lines[1], "station: 1 flashed, 0 failed");
}

// A station asked for two units that times out after one did not do its
// job: it says so, and exits with the time-out's code.
TEST_F(FrontStation, ShortOfItsCountIsATimeOut)
{
    EXPECT_EQ(RunStation({"--count", "2", "--timeout", "1"}), 8) << Out << Err;
    EXPECT_NE(Out.find("(flashed 1, failed 0)\n"
                       "station: 1 flashed, 0 failed\n"
                       "station: fewer units than --count 2: no unit announced itself in time\n"),
              std::string::npos)
        << Out;
}

// Without --count a station that times out on every port has done its job.
TEST_F(FrontStation, WithoutACountATimeOutEndsIt)
{
    EXPECT_EQ(RunStation({"--timeout", "1"}), 0) << Out << Err;
    EXPECT_NE(Out.find("\nstation: 1 flashed, 0 failed\n"), std::string::npos) << Out;
    EXPECT_EQ(Out.find("fewer units"), std::string::npos) << Out;
}

// The record names the USB adapter the system's sysfs shows behind the port.
TEST_F(FrontNamedPorts, StationRecordNamesTheAdapter)
{
    const fs::path release = Release(BlockRange(0, 8));
    TPlayedUnit unit(Dir / "line");
    TFront front(Dir, {release.string(), "--station", "--count", "1", "--port", "DN02ABCD", "--report",
                       (Dir / "report.jsonl").string()});
    ASSERT_TRUE(unit.PlayUntilEnded(front, 30s));
    ASSERT_EQ(front.Wait(), 0) << front.Out() << front.Err();
    EXPECT_NE(ReadText(Dir / "report.jsonl").find("\"adapter\":\"FT232R USB UART\""), std::string::npos)
        << ReadText(Dir / "report.jsonl");
}

}  // namespace
