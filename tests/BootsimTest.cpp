// The bootsim program over its real pty, driven by a small host written here.

#include "BootDevice.h"
#include "BootFrameSupport.h"
#include "ChildProcess.h"
#include "FileSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

constexpr int ReplyTimeoutMs = 1000;
constexpr int NoReply = -1;

TBytes BlockData(int block)
{
    TBytes data(FrameDataSize);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>((block * 37 + i * 11) ^ 0x5A);
    return data;
}

std::vector<TBytes> Blocks(int count)
{
    std::vector<TBytes> blocks;
    for (int n = 0; n < count; ++n)
        blocks.push_back(BlockData(n));
    return blocks;
}

// Polls until done() holds or the time is up; returns done()'s last answer.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const auto giveUp = TClock::now() + timeout;
    while (!done() && TClock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return done();
}

std::size_t CountOf(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// The host's end of the line, opened through the device's link.
class THostPort {
public:
    explicit THostPort(const fs::path& path)
    {
        Fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY);
        if (Fd_ < 0)
            return;
        termios tio{};
        ::tcgetattr(Fd_, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(Fd_, TCSANOW, &tio);
    }
    ~THostPort() { Close(); }
    THostPort(const THostPort&) = delete;
    THostPort& operator=(const THostPort&) = delete;

    bool Open() const { return Fd_ >= 0; }
    void Close()
    {
        if (Fd_ >= 0)
            ::close(Fd_);
        Fd_ = -1;
    }

    void Write(const TBytes& bytes) const { ASSERT_EQ(::write(Fd_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    void Write(const std::string& text) const { Write(TBytes(text.begin(), text.end())); }

    int ReadByte(int timeoutMs = ReplyTimeoutMs) const
    {
        pollfd fd{Fd_, POLLIN, 0};
        if (::poll(&fd, 1, timeoutMs) <= 0)
            return NoReply;
        std::uint8_t byte = 0;
        return ::read(Fd_, &byte, 1) == 1 ? byte : NoReply;
    }

private:
    int Fd_ = -1;
};

struct TUploadResult {
    int Rejected = 0;             // 'X' answers
    std::vector<int> RejectedAt;  // frame number (as sent) of each 'X'
    bool Complete = false;
};

class BootsimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/bootsim-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        Dir = pattern;
        Link = Dir / "ttyDevice";
    }

    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(Dir, ignored);
    }

    // Starts bootsim and waits until its line is ready.
    void Start(const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> args = {BOOTSIM_PATH,       "--link",  Link.string(),
                                          "--ready-file",     (Dir / "ready").string(),
                                          "--flash-out",      (Dir / "flash.bin").string(),
                                          "--trace",          (Dir / "trace.txt").string(),
                                          "--timeout-s",      "10"};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(Run(args));
        // The ready file appears whole (it is renamed into place) once the link exists.
        ASSERT_TRUE(WaitUntil([&] { return fs::exists(Dir / "ready"); })) << ReadText(Dir / "stderr.txt");
    }

    bool Run(const std::vector<std::string>& args)
    {
        return Child.Start(args, Dir / "stdout.txt", Dir / "stderr.txt");
    }

    // The exit code, or -1 when it does not end in time.
    int WaitForExit(int timeoutMs = 10000) { return Child.WaitForExit(std::chrono::milliseconds(timeoutMs)); }

    // The host's part: answer the announce, erase (or not), program, end.
    void Connect(const THostPort& host, bool erase = true, std::uint16_t pageSize = 128)
    {
        ASSERT_EQ(host.ReadByte(), '1');
        host.Write("Y");
        // An announce may cross the 'Y' on the line; the host skips it as the uploader does.
        int reply = host.ReadByte();
        while (reply == '1')
            reply = host.ReadByte();
        ASSERT_EQ(reply, 'O');
        if (erase) {
            host.Write("D");
            ASSERT_EQ(host.ReadByte(), 'D');
        }
        host.Write("P");
        ASSERT_EQ(host.ReadByte(), 'P');
        ASSERT_EQ(host.ReadByte(), pageSize >> 8);
        ASSERT_EQ(host.ReadByte(), pageSize & 0xFF);
    }

    TUploadResult SendBlocks(const THostPort& host, const std::vector<TBytes>& blocks,
                             const TBytes& between = {})
    {
        TUploadResult result;
        int sent = 0;
        for (std::size_t n = 0; n < blocks.size();) {
            host.Write(Frame(blocks[n]));
            const int reply = host.ReadByte();
            if (reply == 'X') {
                ++result.Rejected;
                result.RejectedAt.push_back(sent++);
                if (result.Rejected > 5)
                    return result;
                continue;
            }
            ++sent;
            if (reply != 'N')
                return result;
            if (!between.empty())
                host.Write(between);
            ++n;
        }
        host.Write("EE");
        result.Complete = true;
        return result;
    }

    TBytes Flash() const
    {
        const std::string text = ReadText(Dir / "flash.bin");
        return TBytes(text.begin(), text.end());
    }

    // The flash an erased device holds after these blocks.
    static TBytes Expected(const std::vector<TBytes>& blocks, std::size_t appSize = 16128)
    {
        TBytes flash(16384, 0xA5);
        std::fill(flash.begin(), flash.begin() + appSize, 0xFF);
        for (std::size_t n = 0; n < blocks.size(); ++n)
            std::copy(blocks[n].begin(), blocks[n].end(), flash.begin() + n * FrameDataSize);
        return flash;
    }

    fs::path Dir;
    fs::path Link;
    TChildProcess Child;
};

TEST_F(BootsimTest, NormalExchangeWritesTheBlocksSent)
{
    Start();
    ASSERT_TRUE(WaitUntil([&] { return ReadText(Dir / "stdout.txt").find('\n') != std::string::npos; }));
    EXPECT_EQ(ReadText(Dir / "stdout.txt"), "ready\n");
    const std::vector<TBytes> blocks = Blocks(40);
    {
        THostPort host(Link);
        ASSERT_TRUE(host.Open());
        Connect(host);
        const TUploadResult result = SendBlocks(host, blocks);
        EXPECT_TRUE(result.Complete);
        EXPECT_EQ(result.Rejected, 0);
    }
    EXPECT_EQ(WaitForExit(), 0) << ReadText(Dir / "stderr.txt");
    EXPECT_EQ(Flash(), Expected(blocks));
    EXPECT_FALSE(fs::is_symlink(Link)) << "the link goes at exit";
    EXPECT_FALSE(fs::exists(Dir / "ready"));
    EXPECT_NE(ReadText(Dir / "trace.txt").find("frame 39:"), std::string::npos);
}

TEST_F(BootsimTest, CorruptFrameGetsOneXThenAcceptsTheResend)
{
    Start({"--corrupt-frame", "3"});
    const std::vector<TBytes> blocks = Blocks(8);
    {
        THostPort host(Link);
        Connect(host);
        const TUploadResult result = SendBlocks(host, blocks);
        EXPECT_TRUE(result.Complete);
        EXPECT_EQ(result.RejectedAt, std::vector<int>{3});
    }
    EXPECT_EQ(WaitForExit(), 0);
    EXPECT_EQ(Flash(), Expected(blocks));
}

TEST_F(BootsimTest, BadChecksumAndStrayBytesDoNotStopIt)
{
    Start({"--announce-ms", "20"});
    const std::vector<TBytes> blocks = Blocks(6);
    {
        THostPort host(Link);
        ASSERT_EQ(host.ReadByte(), '1');
        host.Write(TBytes{0x00, 'N', 0xFF, 'D'});  // before the handshake: all ignored
        Connect(host);
        TBytes bad = Frame(BlockData(0));
        bad.back() ^= 0x01;
        host.Write(bad);
        EXPECT_EQ(host.ReadByte(), 'X');
        const TUploadResult result = SendBlocks(host, blocks, TBytes{'Q', 0x00, 'N', 0x80});
        EXPECT_TRUE(result.Complete);
        EXPECT_EQ(result.Rejected, 0);
    }
    EXPECT_EQ(WaitForExit(), 0) << ReadText(Dir / "stderr.txt");
    EXPECT_EQ(Flash(), Expected(blocks));
    EXPECT_NE(ReadText(Dir / "trace.txt").find("51 'Q'  ignored (unexpected)"), std::string::npos);
}

TEST_F(BootsimTest, BlockPastTheApplicationAreaIsRefusedAndReported)
{
    Start({"--app-size", "32"});
    {
        THostPort host(Link);
        Connect(host);
        const TUploadResult result = SendBlocks(host, Blocks(3));
        EXPECT_FALSE(result.Complete);
        EXPECT_GE(result.Rejected, 1);
        host.Write("EE");
    }
    EXPECT_EQ(WaitForExit(), 0);
    EXPECT_NE(ReadText(Dir / "stderr.txt").find("refused block 2"), std::string::npos);
    EXPECT_NE(ReadText(Dir / "trace.txt").find("past the application area, block 2"), std::string::npos);
    EXPECT_EQ(Flash(), Expected(Blocks(2), 32));
}

TEST_F(BootsimTest, ProgrammingWithoutEraseShowsInTheFlash)
{
    Start({"--initial-fill", "0x3C"});
    const std::vector<TBytes> blocks = Blocks(2);
    {
        THostPort host(Link);
        Connect(host, false);
        EXPECT_TRUE(SendBlocks(host, blocks).Complete);
    }
    EXPECT_EQ(WaitForExit(), 0);
    TBytes expected(16384, 0x3C);
    for (std::size_t i = 0; i < 32; ++i)
        expected[i] = blocks[i / 16][i % 16] & 0x3C;
    EXPECT_EQ(Flash(), expected);
}

TEST_F(BootsimTest, SurvivesAHostThatClosesAndReopensThePort)
{
    Start({"--announce-ms", "20"});
    const auto announces = [&] { return CountOf(ReadText(Dir / "trace.txt"), "  announce\n"); };
    std::size_t announcedWhileOpen = 0;
    {
        THostPort first(Link);
        EXPECT_EQ(first.ReadByte(), '1');
        announcedWhileOpen = announces();
    }
    ASSERT_TRUE(WaitUntil([&] { return announces() >= announcedWhileOpen + 2; }))
        << "announces with nobody listening";
    const std::vector<TBytes> blocks = Blocks(3);
    {
        THostPort second(Link);
        Connect(second);
        EXPECT_TRUE(SendBlocks(second, blocks).Complete);
    }
    EXPECT_EQ(WaitForExit(), 0) << ReadText(Dir / "stderr.txt");
    EXPECT_EQ(Flash(), Expected(blocks));
}

TEST_F(BootsimTest, ReplacesAStaleLinkAndRemovesItOnSigterm)
{
    fs::create_symlink("/nonexistent/pts", Link);
    Start();
    EXPECT_NE(fs::read_symlink(Link), fs::path("/nonexistent/pts"));
    Child.Signal(SIGTERM);
    EXPECT_EQ(WaitForExit(), 128 + SIGTERM);
    EXPECT_FALSE(fs::is_symlink(Link));
    EXPECT_FALSE(fs::exists(Dir / "flash.bin")) << "no flash file for an interrupted session";
}

TEST_F(BootsimTest, RefusesToReplaceAFileThatIsNoLink)
{
    std::ofstream(Link) << "keep me";
    ASSERT_TRUE(Run({BOOTSIM_PATH, "--link", Link.string()}));
    EXPECT_EQ(WaitForExit(), 1);
    EXPECT_EQ(ReadText(Link), "keep me");
}

TEST_F(BootsimTest, TimeoutEndsWithExitCode3)
{
    Start({"--timeout-s", "1"});
    EXPECT_EQ(WaitForExit(), 3);
    EXPECT_FALSE(fs::is_symlink(Link));
}

TEST_F(BootsimTest, PaceHoldsEveryByteToTheLineRate)
{
    Start({"--pace"});
    const std::vector<TBytes> blocks = Blocks(20);
    THostPort host(Link);
    Connect(host);
    const auto begin = TClock::now();
    EXPECT_TRUE(SendBlocks(host, blocks).Complete);
    const auto spent = TClock::now() - begin;
    // 18 bytes in and 1 out per block at 10 bits a byte, 38400 baud: a floor, never a ceiling.
    const auto floor = std::chrono::microseconds(blocks.size() * (FrameSize + 1) * 10 * 1000000 / 38400);
    EXPECT_GE(spent, floor);
    EXPECT_EQ(WaitForExit(), 0);
    EXPECT_EQ(Flash(), Expected(blocks));
}

TEST(BootsimOptions, BadOptionsExitWith2)
{
    const char* cases[][3] = {
        {"--page-size", "70000", nullptr}, {"--variant", "12", nullptr}, {"--app-size", "20000", nullptr},
        {"--bogus", "1", nullptr},         {"--timeout-s", "x", nullptr},
    };
    for (const auto& c : cases) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            ::execl(BOOTSIM_PATH, BOOTSIM_PATH, c[0], c[1], static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << c[0] << ' ' << c[1];
    }
}

} // namespace
