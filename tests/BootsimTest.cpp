// The bootsim program over its real pty, driven by a small host written here:
// what needs the line itself (the pty, its link and ready file, pacing, the
// flash file, exit codes, signals and hang-ups). The state machine's cases
// are in BootDeviceTest.

#include "BootDevice.h"
#include "BootFrameSupport.h"
#include "ChildProcess.h"
#include "FileSupport.h"
#include "LineNoise.h"
#include "Options.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <algorithm>
#include <bitset>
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
#include <regex>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

// ReadByte's default wait. A test whose device holds an answer on purpose adds that hold on top,
// as in ReplyTimeoutMs + 300, so that a slow answer is not read as none.
constexpr int ReplyTimeoutMs = 1000;
// Outside 0 to 255, so it cannot be mixed up with a real byte; the page size answer does contain a
// 0.
constexpr int NoReply = -1;

// Data that depends on both block and position: block 0 starts with 0x5A, block 1 with 37 ^ 0x5A =
// 0x7F. As 37 is odd, block numbers less than 256 apart give different bytes at the same position,
// so a swapped or misplaced block shows in the flash comparison.
TBytes BlockData(int block)
{
    TBytes data(FrameDataSize);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>((block * 37 + i * 11) ^ 0x5A);
    return data;
}

// Blocks(n) is a prefix of any longer run, so a test may send BlockData(0) and BlockData(1) by
// hand and still compare the flash with Expected(Blocks(2)).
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
    // Asked once more after the loop, so a condition that came true during the last sleep still
    // counts. It also means done() is called again after it has held, so it must bear being
    // repeated.
    return done();
}

std::size_t CountOf(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    // The search goes on behind the last match, so overlapping matches count once. The part must
    // not be empty: the position would then stand still and the loop would not end.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// The host's end of the line, opened through the device's link.
class THostPort {
public:
    // Opening can fail without an exception; Fd_ then stays -1 and Open() tells. O_NOCTTY keeps
    // the pty from becoming the test process's controlling terminal.
    explicit THostPort(const fs::path& path)
    {
        Fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY);
        if (Fd_ < 0)
            return;
        // Raw mode turns off echo, line buffering and the translation of control characters.
        // Without it a lone answer byte would wait for a newline and data bytes could be changed
        // on the way. TCSANOW leaves input that is already waiting in place, so announces sent
        // before the open can still be read.
        termios tio{};
        ::tcgetattr(Fd_, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(Fd_, TCSANOW, &tio);
    }
    ~THostPort() { Close(); }
    // The port owns its descriptor; a copy would close the same number a second time, perhaps
    // after it had been given to another file.
    THostPort(const THostPort&) = delete;
    THostPort& operator=(const THostPort&) = delete;

    bool Open() const { return Fd_ >= 0; }
    void Close()
    {
        if (Fd_ >= 0)
            ::close(Fd_);
        // Marks the port closed, so the destructor does nothing after an explicit Close().
        Fd_ = -1;
    }

    // A short write fails the test as well as an error does. The assertion leaves this function
    // alone, not the calling test, which goes on to its next read.
    void Write(const TBytes& bytes) const { ASSERT_EQ(::write(Fd_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    void Write(const std::string& text) const { Write(TBytes(text.begin(), text.end())); }

    int ReadByte(int timeoutMs = ReplyTimeoutMs) const
    {
        pollfd fd{Fd_, POLLIN, 0};
        // Nothing in time and a poll error both give NoReply. A hang-up makes poll return at once;
        // the read below then gets no byte, and the result is NoReply again. A caller that must
        // tell these apart polls Fd() itself.
        if (::poll(&fd, 1, timeoutMs) <= 0)
            return NoReply;
        std::uint8_t byte = 0;
        return ::read(Fd_, &byte, 1) == 1 ? byte : NoReply;
    }

    // Bytes from the device waiting to be read.
    int Waiting() const
    {
        int count = 0;
        // The -1 on failure is below any count a test waits for, so a failed query is not taken
        // for waiting bytes.
        return ::ioctl(Fd_, FIONREAD, &count) == 0 ? count : -1;
    }

    // Lent for poll, fcntl and raw reads and writes; the port still closes it.
    int Fd() const { return Fd_; }

private:
    int Fd_ = -1;
};

// Complete becomes true after the end bytes are written. An upload given up on the way leaves it
// false, with the refusals so far in Rejected.
struct TUploadResult {
    int Rejected = 0;  // 'X' answers
    bool Complete = false;
};

// The pid of this process's child running the named program; 0 when there is none.
pid_t ChildRunning(const std::string& program)
{
    std::error_code error;
    // The error_code forms matter here: processes come and go while /proc is walked, and the
    // throwing forms could end the test for a reason of no interest.
    for (fs::directory_iterator entry("/proc", error), end; !error && entry != end; entry.increment(error)) {
        std::ifstream stat(entry->path() / "stat");
        pid_t pid = 0;
        std::string name;
        char state = 0;
        pid_t parent = 0;
        // The stat line begins with the pid, the name in parentheses, the state and the parent's
        // pid. Entries that are no process, or have just gone, fail to parse and are passed over.
        // The parent check leaves out a bootsim of another test run. A name with a space in it
        // would not match, since the stream splits there.
        if (stat >> pid >> name >> state >> parent && parent == ::getpid() && name == "(" + program + ")")
            return pid;
    }
    return 0;
}

// Gives each test a directory of its own, so the link, ready file, trace and flash file of one
// test cannot be met by another.
class BootsimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/bootsim-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        Dir = pattern;
        // Just the name; nothing is created here. Bootsim makes the link, and some tests put
        // something else in its place first.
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
        // The extra options follow the defaults, so a test can give one of them a second time, as
        // TimeoutEndsWithExitCode3 does with --timeout-s.
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(Run(args));
        // The ready file appears whole (it is renamed into place) once the link exists.
        ASSERT_TRUE(WaitUntil([&] { return fs::exists(Dir / "ready"); })) << ReadText(Dir / "stderr.txt");
    }

    // Starts the program without waiting for the ready file, for tests in which it must refuse to
    // begin. The two outputs go to separate files so that a test can show that "ready" was not
    // said.
    bool Run(const std::vector<std::string>& args)
    {
        return Child.Start(args, Dir / "stdout.txt", Dir / "stderr.txt");
    }

    // The exit code, or -1 when it does not end in time.
    int WaitForExit(int timeoutMs = 10000) { return Child.WaitForExit(std::chrono::milliseconds(timeoutMs)); }

    // The host's part: answer the announce, erase, program, end.
    void Connect(const THostPort& host)
    {
        // The host speaks after it has heard an announce. Tests whose device holds back or garbles
        // its bytes cannot use this function and do the handshake themselves.
        ASSERT_EQ(host.ReadByte(), '1');
        host.Write("Y");
        // An announce may cross the 'Y' on the line; the host skips it as the uploader does.
        int reply = host.ReadByte();
        // Silence ends this loop too: NoReply is not '1', and the check for 'O' then fails.
        while (reply == '1')
            reply = host.ReadByte();
        ASSERT_EQ(reply, 'O');
        host.Write("D");
        ASSERT_EQ(host.ReadByte(), 'D');
        host.Write("P");
        ASSERT_EQ(host.ReadByte(), 'P');
        ASSERT_EQ(host.ReadByte(), 0);  // the page size, 128, high byte first
        // Fits a device with the default page size; a test that sets --page-size has to read this
        // answer itself.
        ASSERT_EQ(host.ReadByte(), 128);
    }

    TUploadResult SendBlocks(const THostPort& host, const std::vector<TBytes>& blocks)
    {
        TUploadResult result;
        // n moves on after an 'N' alone, so an 'X' sends the same block again. With no blocks the
        // loop is skipped and the end bytes go out at once.
        for (std::size_t n = 0; n < blocks.size();) {
            host.Write(Frame(blocks[n]));
            const int reply = host.ReadByte();
            if (reply == 'X') {
                // The count runs over the whole upload, not per block: five refusals are borne,
                // the sixth gives up with Rejected at 6 and no end bytes sent.
                if (++result.Rejected > 5)
                    return result;
                continue;
            }
            // NoReply ends up here as well, so a silent device stops the upload after one timeout.
            if (reply != 'N')
                return result;
            ++n;
        }
        // No answer is awaited; that the device took the end bytes shows in its exit code.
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
    static TBytes Expected(const std::vector<TBytes>& blocks)
    {
        TBytes flash(16384, 0xA5);
        // The erase reaches the first 16128 bytes; the last 256 keep 0xA5, so a comparison also
        // catches an erase or a write that goes too far.
        std::fill(flash.begin(), flash.begin() + 16128, 0xFF);
        // Block n lies at n * 16, so block 39 fills bytes 624 to 639. The copy checks no bounds:
        // more than 1008 blocks would leave the erased area, more than 1024 the vector.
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
    // The ready file may be seen before the line on stdout is, so the test waits for the whole
    // line before it compares.
    ASSERT_TRUE(WaitUntil([&] { return ReadText(Dir / "stdout.txt").find('\n') != std::string::npos; }));
    EXPECT_EQ(ReadText(Dir / "stdout.txt"), "ready\n");
    const std::vector<TBytes> blocks = Blocks(40);
    {
        // The inner scope closes the host's port before the wait for the exit.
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
    // Frames are counted from 0 in the trace, so the last of 40 is frame 39.
    EXPECT_NE(ReadText(Dir / "trace.txt").find("frame 39:"), std::string::npos);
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
    // Two more than were counted: one may have been traced between the count and the closing of
    // the port, while the other shows that announcing goes on with the port closed.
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
    // The target does not exist, so fs::exists would call this link absent. The checks below use
    // read_symlink and is_symlink, which look at the link itself.
    fs::create_symlink("/nonexistent/pts", Link);
    Start();
    EXPECT_NE(fs::read_symlink(Link), fs::path("/nonexistent/pts"));
    Child.Signal(SIGTERM);
    // The shell's convention for an end by signal: SIGTERM is 15, so the code is 143.
    EXPECT_EQ(WaitForExit(), 128 + SIGTERM);
    EXPECT_FALSE(fs::is_symlink(Link));
    EXPECT_FALSE(fs::exists(Dir / "flash.bin")) << "no flash file for an interrupted session";
}

TEST_F(BootsimTest, RefusesToReplaceAFileThatIsNoLink)
{
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // bootsim starts.
    std::ofstream(Link) << "keep me";
    ASSERT_TRUE(Run({BOOTSIM_PATH, "--link", Link.string()}));
    EXPECT_EQ(WaitForExit(), 1);
    EXPECT_EQ(ReadText(Link), "keep me");
}

// The exit codes these tests rely on: 0 for a session brought to its end, 1 for a file or link
// refused, 2 for bad options, 3 for the timeout, 4 for a device that vanished, 128 plus the number
// for a signal.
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
    // Taken after the handshake, whose bytes are not part of the floor.
    const auto begin = TClock::now();
    EXPECT_TRUE(SendBlocks(host, blocks).Complete);
    const auto spent = TClock::now() - begin;
    // 18 bytes in and 1 out per block at 10 bits a byte, 38400 baud: a floor, never a ceiling.
    const auto floor = std::chrono::microseconds(blocks.size() * (FrameSize + 1) * 10 * 1000000 / 38400);
    // 20 blocks of 18 + 1 bytes are 380 bytes or 3800 bits, which take 98.958 ms at 38400 baud.
    // The end bytes are left out of the sum, which can only make the floor lower. A busy machine
    // makes the session longer, so there is no upper limit to check.
    EXPECT_GE(spent, floor);
    EXPECT_EQ(WaitForExit(), 0);
    EXPECT_EQ(Flash(), Expected(blocks));
}

// CLOCK_MONOTONIC_RAW in 100 ns units, as --timing counts it.
std::int64_t RawNow()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC_RAW, &t);
    // A second is 10,000,000 units: 2 s and 350 ns give 20000003, the rest cut off. The clock is
    // the same for all processes of the machine, so these stamps can be compared with bootsim's
    // own.
    return static_cast<std::int64_t>(t.tv_sec) * 10000000 + t.tv_nsec / 100;
}

struct TLineEvent {
    char Kind;  // 'R' a read of the host's bytes, 'W' a byte written to the host
    std::int64_t At;  // 100 ns units
    long Value;  // the bytes read, or the byte written
};

// --timing's record; a line of any other form fails the test.
std::vector<TLineEvent> ReadTiming(const fs::path& path)
{
    // The kind, the time in microseconds with one decimal, and the value. "W 1234.5 4E" becomes At
    // 12345 and Value 0x4E, which is 'N'. The value of an 'R' is decimal and that of a 'W'
    // hexadecimal, so "18" is 18 in one and 24 in the other.
    static const std::regex line("([RW]) ([0-9]+)\\.([0-9]) ([0-9]+|[0-9A-F]{2})");
    std::vector<TLineEvent> events;
    std::ifstream in(path);
    std::smatch m;
    for (std::string text; std::getline(in, text);) {
        EXPECT_TRUE(std::regex_match(text, m, line)) << text;
        // After a failed match m is empty; skipping the line keeps the number conversions from
        // throwing on text they cannot read.
        if (!m.empty())
            events.push_back({m[1].str()[0], std::stoll(m[2]) * 10 + std::stoi(m[3]),
                              std::stol(m[4], nullptr, m[1] == "R" ? 10 : 16)});
    }
    return events;
}

TEST_F(BootsimTest, TimingRecordsTheLineOnTheRawClockAHostReads)
{
    // What the host writes and the answer it waits for, stamped on the raw
    // clock before the write and after the answer: bootsim's read of those
    // bytes and its write of that answer lie between the two.
    struct TStep {
        TBytes Sent;
        TBytes Answer;
        std::int64_t Before = 0;
        std::int64_t After = 0;
    };
    std::vector<TStep> steps = {{{'Y'}, {'O'}}, {{'D'}, {'D'}}, {{'P'}, {'P', 0, 128}}};
    for (int n = 0; n < 3; ++n)
        steps.push_back({Frame(BlockData(n)), {'N'}});
    const std::int64_t begin = RawNow();
    // With --announce-once no second '1' can fall among the answers, which the loop below compares
    // byte by byte without skipping any.
    Start({"--pace", "--announce-once", "--timing", (Dir / "timing.txt").string()});
    {
        THostPort host(Link);
        ASSERT_EQ(host.ReadByte(), '1');
        for (TStep& step : steps) {
            step.Before = RawNow();
            host.Write(step.Sent);
            for (const std::uint8_t expected : step.Answer)
                ASSERT_EQ(host.ReadByte(), expected);
            // Taken before the next step's Before, so the steps' windows follow one another and an
            // event is not counted for two of them.
            step.After = RawNow();
        }
        host.Write("EE");
    }
    EXPECT_EQ(WaitForExit(), 0) << ReadText(Dir / "stderr.txt");
    const std::int64_t end = RawNow();

    const std::vector<TLineEvent> events = ReadTiming(Dir / "timing.txt");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().Kind, 'W') << "the announce, before anything was read";
    EXPECT_EQ(events.front().Value, '1');
    EXPECT_GE(events.front().At, begin);
    EXPECT_LE(events.back().At, end);
    for (std::size_t i = 1; i < events.size(); ++i)
        EXPECT_LE(events[i - 1].At, events[i].At) << "in time order, line " << i + 1;
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.Sent.size() == FrameSize ? "a frame" : std::string(1, static_cast<char>(step.Sent[0])));
        long read = 0;
        TBytes written;
        std::int64_t firstRead = 0;
        std::int64_t lastWrite = 0;
        for (const TLineEvent& e : events) {
            if (e.At < step.Before || e.At > step.After)
                continue;
            if (e.Kind == 'R') {
                // Bootsim may read a frame in several pieces. The first piece sets the start, and
                // the sizes are added up to compare with what was sent.
                firstRead = read == 0 ? e.At : firstRead;
                read += e.Value;
            } else {
                written.push_back(static_cast<std::uint8_t>(e.Value));
                lastWrite = e.At;
            }
        }
        EXPECT_EQ(read, static_cast<long>(step.Sent.size()));
        EXPECT_EQ(written, step.Answer);
        // Paced, a frame crosses the line before its answer leaves: the
        // record has the real write, not the moment it was decided.
        if (step.Sent.size() == FrameSize) {
            // 18 bytes of 10 bits are 180 bits, at 38400 baud 46875 units or 4.6875 ms.
            EXPECT_GE(lastWrite - firstRead, std::int64_t(FrameSize) * 10 * 10000000 / 38400);
        }
    }
    long readInAll = 0;
    for (const TLineEvent& e : events)
        readInAll += e.Kind == 'R' ? e.Value : 0;
    // 3 command bytes, 3 frames of 18 and 2 end bytes: 59. The end bytes lie outside the steps'
    // windows, so this sum is the one check that sees them.
    EXPECT_EQ(readInAll, 3 + 3 * long(FrameSize) + 2) << "the end bytes too";
}

TEST_F(BootsimTest, TraceAndTimingRefuseAFileThatCannotBeCreated)
{
    for (const char* option : {"--trace", "--timing"}) {
        SCOPED_TRACE(option);
        // The folder in the path does not exist, so creating the file fails even for root. Should
        // bootsim start all the same, the short timeout ends it with 3 instead of the expected 1.
        const std::string target = (Dir / "missing" / "file.txt").string();
        ASSERT_TRUE(Run({BOOTSIM_PATH, "--link", Link.string(), option, target, "--timeout-s", "1"}));
        EXPECT_EQ(WaitForExit(), 1);
        EXPECT_EQ(ReadText(Dir / "stdout.txt"), "") << "refused before the line is ready";
        EXPECT_FALSE(fs::is_symlink(Link));
        const std::string said = ReadText(Dir / "stderr.txt");
        // rfind with position 0 can match at the very beginning only, so this tests the prefix.
        EXPECT_EQ(said.rfind("bootsim: " + target + ": ", 0), 0u) << said;
        EXPECT_EQ(CountOf(said, "\n"), 1u) << said;
    }
}

// Nothing from the device is readable at this moment.
bool NothingToRead(const THostPort& host)
{
    // poll, unlike FIONREAD, sees a byte the device has only just written.
    pollfd fd{host.Fd(), POLLIN, 0};
    // A timeout of 0 makes poll answer at once. A hang-up or an error gives a result other than 0
    // and so also counts as something to read.
    return ::poll(&fd, 1, 0) == 0;
}

TEST_F(BootsimTest, AdapterHoldsWhatTheDeviceSendsUntilItsBufferIsFull)
{
    // A latency timer that never runs out here: only a full buffer lets the bytes go.
    Start({"--answer-again", "--announce-ms", "3600000", "--adapter-latency-ms", "60000"});
    THostPort host(Link);
    ASSERT_TRUE(host.Open());
    // Written without reading the announce first: the adapter is holding it, so Connect would wait
    // in vain.
    host.Write("Y");
    const auto trace = [&] { return ReadText(Dir / "trace.txt"); };
    ASSERT_TRUE(WaitUntil([&] { return trace().find("host answered the announce") != std::string::npos; }));
    // Read after the 'Y' was answered: without the adapter the announce and
    // the 'O' would be in the line by now.
    host.Write(std::string(59, 'Y'));
    ASSERT_TRUE(WaitUntil([&] { return CountOf(trace(), "answered again") == 59; }));
    // The announce, the 'O' to the first 'Y' and 59 more make 1 + 1 + 59 = 61.
    EXPECT_TRUE(NothingToRead(host)) << "61 bytes held";
    EXPECT_EQ(CountOf(trace(), "dev> "), 0u) << "none written";

    // Its answer is the 62nd byte and sets all of them free: the announce first, then the 61 'O's
    // in order.
    host.Write("Y");
    EXPECT_EQ(host.ReadByte(), '1');
    for (int n = 0; n < 61; ++n)
        ASSERT_EQ(host.ReadByte(), 'O') << n;
    // The trace is a file of its own and may lag behind what the host has read, hence the wait.
    EXPECT_TRUE(WaitUntil([&] { return CountOf(trace(), "dev> ") == 62; }));
}

TEST_F(BootsimTest, AdapterPassesOnWhatItHoldsWhenItsLatencyTimerRunsOut)
{
    Start({"--adapter-latency-ms", "300"});
    THostPort host(Link);
    Connect(host);
    // Each answer, one byte, waits out the timer: the time from the frame to its 'N' is a floor.
    for (const TBytes& block : Blocks(2)) {
        const auto sent = TClock::now();
        host.Write(Frame(block));
        // The hold is added to the timeout, or a slow machine could turn the device's intended
        // delay into a failure.
        ASSERT_EQ(host.ReadByte(ReplyTimeoutMs + 300), 'N');
        EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - sent).count(), 300);
    }
    host.Write("EE");
    EXPECT_EQ(WaitForExit(), 0) << ReadText(Dir / "stderr.txt");
    EXPECT_EQ(Flash(), Expected(Blocks(2)));
}

TEST_F(BootsimTest, AdapterPassesOnWhatItHoldsAtOnceOnItsEventCharacter)
{
    // A latency timer that never runs out here: only the event character lets the bytes go.
    Start({"--announce-once", "--adapter-latency-ms", "60000", "--adapter-event-char", "N"});
    THostPort host(Link);
    ASSERT_TRUE(host.Open());
    // All three commands go at once because their answers are held; Connect would stop at the
    // first read.
    host.Write("YDP");
    const auto trace = [&] { return ReadText(Dir / "trace.txt"); };
    // The last command has been carried out by now, so its answer exists and an empty line means
    // held, not late.
    ASSERT_TRUE(WaitUntil([&] { return trace().find("start programming at block 0") != std::string::npos; }));
    EXPECT_TRUE(NothingToRead(host)) << "the announce and the answers to 'Y', 'D' and 'P' held";
    EXPECT_EQ(CountOf(trace(), "dev> "), 0u) << "none written";

    host.Write(Frame(BlockData(0)));
    // The six held bytes come out ahead of the 'N' that released them. The characters are cast
    // because the list needs one type throughout.
    for (const int expected : {int('1'), int('O'), int('D'), int('P'), 0, 128, int('N')})
        ASSERT_EQ(host.ReadByte(), expected);
    host.Write(Frame(BlockData(1)));
    EXPECT_EQ(host.ReadByte(), 'N') << "an acknowledgement alone goes at once too";
    host.Write("EE");
    EXPECT_EQ(WaitForExit(), 0) << ReadText(Dir / "stderr.txt");
    EXPECT_EQ(Flash(), Expected(Blocks(2)));
}

// Bytes the device puts on the line at times of its own, paced: what the
// host reads after its 'P' or its first frame, in order, and the least time
// from that write to the last of them (a floor, never a ceiling).
struct TTimedFaultCase {
    const char* Name;
    std::vector<std::string> Options;
    bool AfterFrame;  // the bytes follow frame 0; otherwise the 'P'
    TBytes Expected;
    // Counted from just before the last write ahead of the fault, in whole milliseconds rounded
    // down.
    int FloorMs;
};

class BootsimTimedFaultTest : public BootsimTest, public ::testing::WithParamInterface<TTimedFaultCase> {};

TEST_P(BootsimTimedFaultTest, ComesInItsPlaceOnThePacedLine)
{
    const TTimedFaultCase& c = GetParam();
    std::vector<std::string> options = {"--pace"};
    options.insert(options.end(), c.Options.begin(), c.Options.end());
    Start(options);
    THostPort host(Link);
    ASSERT_EQ(host.ReadByte(), '1');
    host.Write("Y");
    ASSERT_EQ(host.ReadByte(), 'O');
    host.Write("D");
    ASSERT_EQ(host.ReadByte(), 'D');
    auto written = TClock::now();
    host.Write("P");
    // In the 'P' cases the answer to 'P' is itself what the case checks, so it is left for the
    // loop below. In the frame cases it is read here and the clock starts anew.
    if (c.AfterFrame) {
        for (const int expected : {int('P'), 0, 128})
            ASSERT_EQ(host.ReadByte(), expected);
        written = TClock::now();
        host.Write(Frame(BlockData(0)));
    }
    TBytes read;
    for (std::size_t n = 0; n < c.Expected.size(); ++n)
        read.push_back(static_cast<std::uint8_t>(host.ReadByte()));
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - written);
    EXPECT_EQ(read, c.Expected);
    EXPECT_GE(spent.count(), c.FloorMs);
    // The 'P' cases stop in the middle of the exchange, with no frame sent, so there is neither an
    // end nor a flash file to look at.
    if (c.AfterFrame) {
        host.Write("EE");
        EXPECT_EQ(WaitForExit(), 0) << ReadText(Dir / "stderr.txt");
        EXPECT_EQ(Flash(), Expected(Blocks(1)));
    }
}

// The noise byte 0x58 is 'X', which has to arrive before the 'N'. The frame's 18 bytes take 4.7 ms
// on the line, hence a floor of 4 whole milliseconds. The lambda makes each case's name part of
// the test's name, so names must be unique and hold letters, digits and underscores alone.
INSTANTIATE_TEST_SUITE_P(
    Faults, BootsimTimedFaultTest,
    ::testing::Values(
        TTimedFaultCase{"PageSizeLate", {"--page-size-delay-ms", "300"}, false, {'P', 0, 128}, 300},
        TTimedFaultCase{"PageSizeSaidAgain", {"--repeat-reply", "P:0:1"}, false, {'P', 0, 128, 'P', 0, 128}, 1},
        // The noise comes while the frame is still on its way in, before its 'N' (4.9 ms after the write).
        TTimedFaultCase{"NoiseInsideTheFrame", {"--noise-byte", "0x58:0:1"}, true, {'X', 'N'}, 4},
        TTimedFaultCase{"AcknowledgementSaidAgain", {"--repeat-reply", "N:0:100"}, true, {'N', 'N'}, 100}),
    [](const ::testing::TestParamInfo<TTimedFaultCase>& info) { return info.param.Name; });

TEST(BootsimOptions, BadOptionsExitWith2)
{
    // Each row is two arguments and a null. Many values lie just past a limit, such as 60001, 1001
    // or 256. Some rows join two options that are refused together; the form with '=' fits two
    // options with values into one row.
    const char* cases[][3] = {
        {"--page-size", "70000", nullptr}, {"--variant", "12", nullptr}, {"--app-size", "20000", nullptr},
        {"--bogus", "1", nullptr},         {"--timeout-s", "x", nullptr},
        {"--vanish-after", "x", nullptr},  {"--deaf-after", "-1", nullptr},
        {"--answer-again", "--straight-to-program", nullptr}, {"--adapter-latency-ms", "60001", nullptr},
        {"--repeat-reply", "Y:0:1", nullptr},  {"--repeat-reply", "N:0:1001", nullptr},
        {"--repeat-reply", "N:0", nullptr},    {"--repeat-reply", "NN:0:1", nullptr},
        {"--noise-byte", "256:0:1", nullptr},  {"--noise-byte", "1:0:soon", nullptr},
        {"--noise-byte", "1:-1:1", nullptr},   {"--noise-byte", "1:0:1:2", nullptr},
        {"--restart-after-ack", "-1", nullptr}, {"--page-size-delay-ms", "60001", nullptr},
        {"--adapter-event-char", "N", nullptr},  // no adapter latency to cut short
        {"--adapter-event-char=NN", "--adapter-latency-ms=16", nullptr},
        {"--erase-ms", "60001", nullptr},      {"--page-write-ms", "-1", nullptr},
        {"--busy-hears", "some", nullptr},     {"--busy-hears", "ALL", nullptr},
        {"--bit-errors", "1.5", nullptr},      {"--bit-errors", "-0.1", nullptr},
        {"--bit-errors", "nan", nullptr},      {"--bit-errors", "0x0.1", nullptr},
        {"--bit-errors", "1e-4x", nullptr},    {"--bit-errors", "", nullptr},
        {"--seed", "-1", nullptr},             {"--seed", "1.5", nullptr},
    };
    for (const auto& c : cases) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child's messages are thrown away. If the exec fails, _exit leaves with 127,
            // which is not the 2 the test wants, and without running the exit handlers copied from
            // the test process.
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            ::execl(BOOTSIM_PATH, BOOTSIM_PATH, c[0], c[1], static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // An end by signal does not count as a refusal, whatever its status.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << c[0] << ' ' << c[1];
    }
}

// A refusal says its reason in one line and where to look, not the usage.
TEST(BootsimOptions, ARefusalSaysWhyInOneLine)
{
    struct TCase {
        const char* Argument;
        const char* Said;
    };
    for (const TCase& c : {TCase{"--bogus", "bootsim: unknown option --bogus\n"},
                           TCase{"--pace=1", "bootsim: --pace takes no value\n"},
                           TCase{"--page-size", "bootsim: --page-size wants a value\n"},
                           TCase{"--page-size=x", "bootsim: --page-size wants a number from 0 to 65535, not \"x\"\n"}}) {
        // The shell adds the exit code to the text, so a single comparison covers the message, the
        // hint and the code, and shows that nothing else was printed.
        const std::string command = std::string(BOOTSIM_PATH) + " " + c.Argument + " 2>&1; echo rc=$?";
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string said;
        char chunk[256];
        while (std::fgets(chunk, sizeof chunk, pipe) != nullptr)
            said += chunk;
        ::pclose(pipe);
        EXPECT_EQ(said, std::string(c.Said) + "Try 'bootsim --help'\nrc=2\n") << c.Argument;
    }
    FILE* pipe = ::popen((std::string(BOOTSIM_PATH) + " --version").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[64] = {};
    EXPECT_NE(std::fgets(line, sizeof line, pipe), nullptr);
    // pclose gives the wait status, which is 0 only for a normal exit with code 0.
    EXPECT_EQ(::pclose(pipe), 0);
    EXPECT_EQ(std::string(line).rfind("bootsim ", 0), 0u) << line;
}

TEST(BootsimOptions, BitErrorsAndSeedTakeDecimalRates)
{
    struct TCase {
        const char* Rate;
        double Expected;
    };
    for (const TCase& c : {TCase{"1e-4", 1e-4}, TCase{"0.0001", 1e-4}, TCase{"1", 1.0}, TCase{"0", 0.0}}) {
        SCOPED_TRACE(c.Rate);
        // Kept in named strings because argv needs writable characters that outlive the call.
        std::string program = "bootsim", option = "--bit-errors", rate = c.Rate, seedOption = "--seed=0x10";
        char* argv[] = {program.data(), option.data(), rate.data(), seedOption.data(), nullptr};
        TSimOptions options;
        std::string error;
        ASSERT_EQ(ParseOptions(4, argv, options, error), TParseResult::Run) << error;
        EXPECT_DOUBLE_EQ(options.BitErrorRate, c.Expected);
        // The seed may be written in hexadecimal, 0x10 being 16, while BadOptionsExitWith2 has a
        // rate in that form refused.
        EXPECT_EQ(options.Seed, 16u);
    }
    EXPECT_EQ(TSimOptions().Seed, 1u) << "the default seed";
}

// Each byte's flips as it crosses the line, over a run of bytes.
TBytes Crossed(double rate, std::uint64_t seed, TLineDirection direction, const TBytes& bytes)
{
    // A new noise source for each call starts again from the seed; one kept between calls would go
    // on from where the last run ended.
    TLineNoise noise(rate, seed, direction);
    TBytes out;
    for (std::uint8_t byte : bytes)
        out.push_back(noise.Cross(byte));
    return out;
}

TBytes EveryValue()
{
    TBytes bytes;
    // 4096 bytes hold the values 0 to 255 sixteen times over, the cast wrapping at 256.
    for (int n = 0; n < 4096; ++n)
        bytes.push_back(static_cast<std::uint8_t>(n));
    return bytes;
}

TEST(LineNoise, RateZeroFlipsNothingAndRateOneEveryBit)
{
    const TBytes bytes = EveryValue();
    EXPECT_EQ(Crossed(0.0, 1, TLineDirection::ToDevice, bytes), bytes);
    TBytes inverted = bytes;
    for (std::uint8_t& byte : inverted)
        byte = static_cast<std::uint8_t>(~byte);
    EXPECT_EQ(Crossed(1.0, 1, TLineDirection::ToHost, bytes), inverted);
}

TEST(LineNoise, TheSameSeedFlipsTheSameBits)
{
    const TBytes bytes = EveryValue();
    // 4096 bytes are 32768 bits, so about 1638 flips are expected at this rate. Two independent
    // runs agreeing by chance is out of the question.
    const TBytes first = Crossed(0.05, 7, TLineDirection::ToDevice, bytes);
    EXPECT_NE(first, bytes);
    EXPECT_EQ(Crossed(0.05, 7, TLineDirection::ToDevice, bytes), first);
    EXPECT_NE(Crossed(0.05, 8, TLineDirection::ToDevice, bytes), first) << "another seed, other flips";
    EXPECT_NE(Crossed(0.05, 7, TLineDirection::ToHost, bytes), first) << "each direction draws its own";
}

TEST(LineNoise, FlipsAboutRateTimesTheBits)
{
    // 100000 bits at 0.01: 1000 flips expected, with a spread of about 31.
    const TBytes zeros(12500, 0x00);
    for (const std::uint64_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        std::size_t flips = 0;
        for (std::uint8_t byte : Crossed(0.01, seed, TLineDirection::ToDevice, zeros))
            flips += std::bitset<8>(byte).count();
        // Sent as zeros, the bits that are set afterwards are the flips. The limits lie 150 from
        // the mean, nearly five times the spread, and fixed seeds make the outcome the same on
        // every run.
        EXPECT_GT(flips, 850u);
        EXPECT_LT(flips, 1150u);
    }
}

TEST_F(BootsimTest, BitErrorsGarbleTheBytesBothWays)
{
    // At rate 1 every bit flips: the host inverts what it sends to be understood.
    Start({"--bit-errors", "1", "--announce-once"});
    // '1' is 0x31 and crosses as 0xCE; 'Y', 0x59, goes out as 0xA6 and 'O', 0x4F, comes back as
    // 0xB0. The last two are the values the trace lines below name.
    const auto inverted = [](char c) { return static_cast<std::uint8_t>(~static_cast<std::uint8_t>(c)); };
    {
        THostPort host(Link);
        ASSERT_TRUE(host.Open());
        EXPECT_EQ(host.ReadByte(), inverted('1')) << "the announce";
        host.Write(TBytes{inverted('Y')});
        EXPECT_EQ(host.ReadByte(), inverted('O'));
        host.Write(TBytes{inverted('E'), inverted('E')});
    }
    EXPECT_EQ(WaitForExit(), 0) << ReadText(Dir / "stderr.txt");
    const std::string trace = ReadText(Dir / "trace.txt");
    // The trace gives the byte as the device knows it and, separately, how it looked on the line,
    // so both directions can be checked from one file.
    EXPECT_NE(trace.find("host> 59 'Y'  host answered the announce"), std::string::npos) << trace;
    EXPECT_NE(trace.find("received 59 'Y': garbled on the line from A6 ---"), std::string::npos) << trace;
    EXPECT_NE(trace.find("dev>  4F 'O'  ready for commands"), std::string::npos) << trace;
    EXPECT_NE(trace.find("sent 4F 'O': garbled on the line into B0 ---"), std::string::npos) << trace;
}

TEST_F(BootsimTest, EraseAndPageWriteHoldTheirAnswersOnTheLine)
{
    // With pages of 16 bytes a single frame fills a page, so the first 'N' already has to wait for
    // a page write.
    Start({"--pace", "--announce-once", "--page-size", "16", "--erase-ms", "200", "--page-write-ms", "100"});
    THostPort host(Link);
    ASSERT_EQ(host.ReadByte(), '1');
    host.Write("Y");
    ASSERT_EQ(host.ReadByte(), 'O');
    const auto since = [](TClock::time_point start) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - start).count();
    };
    // Taken before the write, so the time includes the command's way over the line and the floor
    // holds however the processes are scheduled.
    const auto erase = TClock::now();
    host.Write("D");
    ASSERT_EQ(host.ReadByte(ReplyTimeoutMs + 200), 'D');
    EXPECT_GE(since(erase), 200);
    host.Write("P");
    for (const int expected : {int('P'), 0, 16})
        ASSERT_EQ(host.ReadByte(), expected);
    const auto write = TClock::now();
    host.Write(Frame(BlockData(0)));
    ASSERT_EQ(host.ReadByte(ReplyTimeoutMs + 100), 'N');
    EXPECT_GE(since(write), 100);
    host.Write("EE");
    EXPECT_EQ(WaitForExit(), 0) << ReadText(Dir / "stderr.txt");
    EXPECT_EQ(Flash(), Expected(Blocks(1)));
}

TEST_F(BootsimTest, FlashOutRefusesATargetThatIsNoRegularFile)
{
    fs::create_directory(Dir / "folder");
    // A fifo without a reader blocks whoever opens it for writing, so a bootsim that simply opened
    // its target would hang here.
    ASSERT_EQ(::mkfifo((Dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink(Dir / "fifo", Dir / "link-to-fifo");
    fs::create_symlink(Dir / "nowhere", Dir / "dangling");
    std::vector<std::string> targets = {"folder", "fifo", "link-to-fifo", "dangling"};
    // A device node needs the right to make one (root, as in a container).
    if (::mknod((Dir / "node").c_str(), S_IFCHR | 0600, ::makedev(1, 7)) == 0)
        targets.push_back("node");
    for (const std::string& name : targets) {
        SCOPED_TRACE(name);
        const fs::path target = Dir / name;
        // symlink_status does not follow links: a link replaced by a regular file would show as
        // another type.
        const fs::file_status before = fs::symlink_status(target);
        ASSERT_TRUE(Run({BOOTSIM_PATH, "--link", Link.string(), "--flash-out", target.string(), "--timeout-s", "1"}));
        EXPECT_EQ(WaitForExit(), 1);
        EXPECT_EQ(ReadText(Dir / "stdout.txt"), "") << "refused before the line is ready";
        EXPECT_FALSE(fs::is_symlink(Link));
        EXPECT_NE(ReadText(Dir / "stderr.txt").find(target.string()), std::string::npos);
        EXPECT_EQ(fs::symlink_status(target).type(), before.type()) << "left as it was";
    }
}

TEST_F(BootsimTest, FlashOutFollowsALinkAndWritesThroughNothingPlanted)
{
    fs::create_directory(Dir / "images");
    WriteText((Dir / "images" / "real.bin").string(), "old");
    // Start passes this name as --flash-out, so the flash file is reached through a link from the
    // beginning.
    fs::create_symlink(Dir / "images" / "real.bin", Dir / "flash.bin");
    Start();
    // Links at the names a predictable temporary file would take.
    const pid_t child = ChildRunning("bootsim");
    // The names planted below contain the pid, so bootsim must be running already and not yet have
    // written its flash.
    ASSERT_NE(child, 0);
    const std::string pid = std::to_string(child);
    WriteText((Dir / "victim").string(), "victim");
    // Planted both beside the link and beside its target, since a temporary file could be made in
    // either folder. Writing through one of them would change "victim".
    for (const fs::path& planted : {Dir / ("flash.bin.bootsim-" + pid), Dir / "images" / ("real.bin.bootsim-" + pid)})
        fs::create_symlink(Dir / "victim", planted);
    const std::vector<TBytes> blocks = Blocks(2);
    {
        THostPort host(Link);
        Connect(host);
        EXPECT_TRUE(SendBlocks(host, blocks).Complete);
    }
    EXPECT_EQ(WaitForExit(), 0) << ReadText(Dir / "stderr.txt");
    EXPECT_EQ(ReadText(Dir / "victim"), "victim");
    // A rename onto the link's own name would have put a regular file in its place.
    ASSERT_TRUE(fs::is_symlink(Dir / "flash.bin")) << "the link stays";
    EXPECT_EQ(fs::read_symlink(Dir / "flash.bin"), Dir / "images" / "real.bin");
    EXPECT_EQ(Flash(), Expected(blocks));
}

TEST_F(BootsimTest, AnswerAgainKeepsEveryAnnounceForALateHost)
{
    Start({"--answer-again", "--announce-ms", "20"});
    ASSERT_TRUE(WaitUntil([&] { return CountOf(ReadText(Dir / "trace.txt"), "  announce\n") >= 3; }));
    THostPort host(Link);
    ASSERT_TRUE(host.Open());
    EXPECT_TRUE(WaitUntil([&] { return host.Waiting() >= 3; })) << host.Waiting() << " waiting";
    EXPECT_EQ(host.ReadByte(), '1');
}

TEST_F(BootsimTest, VanishAfterHangsUpTheLineOnceItsAnswerIsRead)
{
    Start({"--vanish-after", "2"});
    const std::vector<TBytes> blocks = Blocks(3);
    {
        THostPort host(Link);
        Connect(host);
        // Not SendBlocks, whose end bytes would be written to a line that is about to hang up.
        // Counted from 0, the third block is frame 2, and its answer still arrives.
        for (const TBytes& block : blocks) {
            host.Write(Frame(block));
            EXPECT_EQ(host.ReadByte(), 'N');
        }
        pollfd hangup{host.Fd(), POLLIN, 0};
        // poll reports POLLHUP without being asked for it, and waiting here makes sure the line is
        // down before the read and write below.
        ASSERT_EQ(::poll(&hangup, 1, 10000), 1);
        EXPECT_TRUE(hangup.revents & POLLHUP);
        std::uint8_t byte = 0;
        EXPECT_EQ(::read(host.Fd(), &byte, 1), 0) << "a hung-up pty reads as its end";
        EXPECT_EQ(::write(host.Fd(), "E", 1), -1);
        EXPECT_EQ(errno, EIO);
    }
    EXPECT_EQ(WaitForExit(), 4) << ReadText(Dir / "stderr.txt");
    // Unlike a session ended by SIGTERM, one that vanished still leaves its flash file.
    EXPECT_EQ(Flash(), Expected(blocks)) << "the flash as it stood";
    EXPECT_FALSE(fs::is_symlink(Link));
    EXPECT_NE(ReadText(Dir / "trace.txt").find("vanished from the line"), std::string::npos);
}

TEST_F(BootsimTest, DeafAfterReadsNothingMoreAndKeepsAskingWithX)
{
    Start({"--deaf-after", "1"});
    THostPort host(Link);
    Connect(host);
    host.Write(Frame(BlockData(0)));
    ASSERT_EQ(host.ReadByte(), 'N');
    host.Write(Frame(BlockData(1)));
    // These come without another byte from the host, so they are the device's own asking and not
    // answers.
    for (int n = 0; n < 4; ++n)
        ASSERT_EQ(host.ReadByte(), 'X') << n;

    // A host that resends on every 'X' fills the line until its write would block.
    ASSERT_EQ(::fcntl(host.Fd(), F_SETFL, ::fcntl(host.Fd(), F_GETFL) | O_NONBLOCK), 0);
    const TBytes frame = Frame(BlockData(1));
    std::size_t written = 0;
    ssize_t n = 0;
    // Partial writes are added up until the line takes no more. The limit of 4 MiB ends the loop
    // should the device go on reading; n is then positive and the checks below fail.
    while ((n = ::write(host.Fd(), frame.data(), frame.size())) > 0 && written < (4u << 20))
        written += static_cast<std::size_t>(n);
    EXPECT_EQ(n, -1);
    EXPECT_EQ(errno, EAGAIN) << written << " bytes written";

    Child.Signal(SIGTERM);
    EXPECT_EQ(WaitForExit(), 128 + SIGTERM);
    const std::string trace = ReadText(Dir / "trace.txt");
    const std::size_t deaf = trace.find("frame 1:");
    // Needed before the next search: started from npos, find would find nothing and the last check
    // would pass without having looked.
    ASSERT_NE(deaf, std::string::npos);
    EXPECT_EQ(trace.find("host>", deaf), std::string::npos) << "nothing read after frame 1";
}

} // namespace
