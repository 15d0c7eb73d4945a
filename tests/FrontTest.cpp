// bootload-uploader as a user runs it: packed releases flashed into bootsim
// over ptys, on the prefix's ports and on device paths, cancelled with
// Ctrl-C, inspected, and refused when they are no release.

#include "BootsimProcess.h"
#include "FileSupport.h"
#include "Packing.h"
#include "PeImageSupport.h"
#include "SessionTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <set>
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

// bootload-uploader in a child process, its output in files.
class TFront {
public:
    TFront(const fs::path& dir, const std::vector<std::string>& args) : Dir_(dir)
    {
        std::vector<std::string> argv{FRONT_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        Child_.Start(argv, dir / "front.out", dir / "front.err");
    }

    // The exit code, or -1 when it does not end in time.
    int Wait(std::chrono::milliseconds timeout = 20s) { return Child_.WaitForExit(timeout); }
    void Signal(int signal) { Child_.Signal(signal); }
    std::string Out() const { return ReadText(Dir_ / "front.out"); }
    std::string Err() const { return ReadText(Dir_ / "front.err"); }

private:
    fs::path Dir_;
    TChildProcess Child_;
};

class Front : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/bootload-front-XXXXXX";
        Dir = ::mkdtemp(pattern);
        ::setenv("BOOTLOAD_PREFIX", Dir.c_str(), 1);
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

// The device's end of a pty, played by the test: it answers every frame at
// once, and accounts for every byte the host wrote, to the last one.
class TAnsweringDevice {
public:
    explicit TAnsweringDevice(const fs::path& link)
    {
        Master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (Master_ >= 0 && ::grantpt(Master_) == 0 && ::unlockpt(Master_) == 0)
            fs::create_symlink(::ptsname(Master_), link);
    }
    ~TAnsweringDevice()
    {
        if (Master_ >= 0)
            ::close(Master_);
    }

    // Plays the device until the host has sent `frames` frames.
    bool AnswerUntil(int frames, std::chrono::seconds timeout)
    {
        const auto giveUp = std::chrono::steady_clock::now() + timeout;
        while (Frames < frames && std::chrono::steady_clock::now() < giveUp)
            Step();
        return Frames >= frames;
    }

    // Goes on answering until the host has closed the line and every byte it
    // wrote has been read; false when that does not happen in time.
    bool AnswerToTheEnd(std::chrono::seconds timeout)
    {
        const auto giveUp = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < giveUp)
            if (!Step())
                return true;
        return false;
    }

    int Frames = 0;
    bool EndSent = false;

private:
    // One read; false once the host end is closed and nothing is left.
    bool Step()
    {
        pollfd watch = {Master_, POLLIN, 0};
        ::poll(&watch, 1, 20);
        uint8_t bytes[256];
        const ssize_t n = ::read(Master_, bytes, sizeof bytes);
        if (n < 0 && errno == EIO) {
            if (!Opened_)
                std::this_thread::sleep_for(2ms);  // the host has not opened the port yet
            return !Opened_;
        }
        Opened_ = true;
        if (!Announced_)
            Send("1");
        for (ssize_t i = 0; i < n; ++i)
            Take(bytes[i]);
        return true;
    }

    void Take(uint8_t byte)
    {
        if (InFrame_ > 0) {
            if (--InFrame_ == 0) {
                ++Frames;
                Send("N");
            }
            return;
        }
        switch (byte) {
        case 'Y': Announced_ = true; Send("O"); break;
        case 'D': Send("D"); break;
        case 'P': Send(std::string("P\x00\x80", 3)); break;
        case ';': InFrame_ = BlockFrameSize - 1; break;
        case 'E': EndSent = true; break;
        }
    }

    void Send(const std::string& bytes) { (void)!::write(Master_, bytes.data(), bytes.size()); }

    int Master_ = -1;
    bool Opened_ = false;
    bool Announced_ = false;
    int InFrame_ = 0;
};

// The cancel takes effect at the loop's next round: the frames that round's
// ticks sent (a few catching up at most) and then nothing, no end bytes.
TEST_F(Front, CtrlCWhileProgrammingSendsNothingMore)
{
    const fs::path release = Release(BlockRange(0, 1008));
    TAnsweringDevice device(Dir / "line");
    TFront front(Dir, {release.string(), "--port", (Dir / "line").string()});
    ASSERT_TRUE(device.AnswerUntil(20, 20s));
    front.Signal(SIGINT);
    const int framesAtSignal = device.Frames;
    ASSERT_TRUE(device.AnswerToTheEnd(20s));
    EXPECT_EQ(front.Wait(), 130);
    EXPECT_NE(front.Out().find("Cancelled: nothing more was sent\n"), std::string::npos) << front.Out();
    EXPECT_LE(device.Frames, framesAtSignal + 5);
    EXPECT_FALSE(device.EndSent);
}

// The session's own preparation fails: its message, once, and exit code 1.
TEST_F(Front, BadHexEndsTheSessionWithItsMessage)
{
    const fs::path release = Dir / "release.exe";
    WriteBytes(release, MakePeImage(MakeContainer(":0400000001020304F0\n:00000001FF\n")).Bytes);
    TAnsweringDevice device(Dir / "line");
    TFront front(Dir, {release.string(), "--port", (Dir / "line").string()});
    EXPECT_EQ(front.Wait(), 1);
    EXPECT_EQ(front.Err(), "[Error] Checksum error (line:1) !\n");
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

TEST_P(FrontRefusal, ExitsWithItsCodeAndMessage)
{
    TFront front(Dir, GetParam().Setup(Dir));
    EXPECT_EQ(front.Wait(), GetParam().ExitCode);
    std::string expected = GetParam().Message;
    const size_t at = expected.find("%s");
    if (at != std::string::npos)
        expected.replace(at, 2, Dir.string());
    EXPECT_EQ(front.Err().substr(0, expected.size()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrontRefusal,
    ::testing::Values(
        TRefusal{"NoRelease", [](const fs::path&) { return std::vector<std::string>{}; }, 2,
                 "bootload-uploader: no release named\n"},
        TRefusal{"UnknownOption", [](const fs::path&) { return std::vector<std::string>{"r.exe", "--fast"}; }, 2,
                 "bootload-uploader: unknown option --fast\n"},
        TRefusal{"BadPageSize",
                 [](const fs::path&) { return std::vector<std::string>{"r.exe", "--info", "--page-size", "70000"}; },
                 2, "bootload-uploader: --page-size takes a number of bytes from 0 to 65535, not 70000\n"},
        TRefusal{"BadPort",
                 [](const fs::path& d) {
                     return std::vector<std::string>{
                         WriteRelease(d, MakePeImage(MakeContainer(HexWithBlocks({0}))).Bytes).string(), "--port",
                         "ttyS0"};
                 },
                 2, "bootload-uploader: a port is COMn or a device path, not ttyS0\n"},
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
        TRefusal{"PortNotThere",
                 [](const fs::path& d) {
                     return std::vector<std::string>{
                         WriteRelease(d, MakePeImage(MakeContainer(HexWithBlocks({0}))).Bytes).string(), "--port",
                         (d / "no-such-tty").string()};
                 },
                 3, "[Error] Port %s/no-such-tty can't be open !\n"}),
    [](const ::testing::TestParamInfo<TRefusal>& info) { return std::string(info.param.Name); });

}  // namespace
