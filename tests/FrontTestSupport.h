#pragma once

// bootload-uploader as a user runs it, in a child process against units
// played by the test or by bootsim: what every front test file shares.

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

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the device's trace says the host sent.
struct TTraceCount {
    int Frames = 0;
    int Resent = 0;  // frames whose block came before
    bool EndSent = false;
};

inline TTraceCount CountTrace(const fs::path& trace)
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

inline std::vector<int> Gapped()
{
    std::vector<int> blocks = BlockRange(0, 40);
    blocks.push_back(57);
    return blocks;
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

// What a host writes to a unit: its opening bytes, the frames of the
// first blocks of the image, and the end bytes.
inline std::string Exchange(const std::string& opening, const std::vector<uint8_t>& image, int frames, bool end)
{
    std::string bytes = opening;
    for (int n = 0; n < frames; ++n) {
        TBlockFrame frame{};
        BuildBlockFrame(image.data(), static_cast<int32_t>(image.size()), n, frame);
        bytes.append(frame.begin(), frame.end());
    }
    return end ? bytes + "EE" : bytes;
}

inline const std::string StraightToProgram("P\x00\x80", 3);

inline fs::path WriteRelease(const fs::path& dir, const std::vector<uint8_t>& bytes)
{
    WriteBytes(dir / "release.exe", bytes);
    return dir / "release.exe";
}

// The text with every "%s" standing for the folder.
inline std::string InFolder(std::string text, const fs::path& dir)
{
    for (size_t at = text.find("%s"); at != std::string::npos; at = text.find("%s", at + dir.string().size()))
        text.replace(at, 2, dir.string());
    return text;
}

// A bad command line: what is wrong, in one line, and where to read more.
inline std::string BadLine(const std::string& what)
{
    return "bootload-uploader: " + what + "\nTry 'bootload-uploader --help'\n";
}

// A port that did not open: the Windows box's text, and why below it.
inline std::string NotOpened(const std::string& name, const std::string& device, const std::string& why)
{
    return "[Error] Port " + name + " can't be open ! \n" + device + ": " + why + "\n";
}

inline const std::string NoSuchDevice = "no such device (unplugged, or another name)";

inline std::vector<std::string> WithARelease(const fs::path& dir, std::vector<std::string> args)
{
    args.insert(args.begin(), WriteRelease(dir, MakePeImage(MakeContainer(HexWithBlocks({0}))).Bytes).string());
    return args;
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
inline std::vector<std::string> TableRows(const std::string& out)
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
inline bool WaitForOutput(TFront& front, const std::string& text)
{
    const auto giveUp = std::chrono::steady_clock::now() + 20s;
    while (front.Out().find(text) == std::string::npos && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(2ms);
    return front.Out().find(text) != std::string::npos;
}

// A file of /proc as it reads now; empty when its process is gone (a read
// of a process that ends meanwhile fails, where a stream would throw).
inline std::string ReadProcFile(const fs::path& path)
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
inline pid_t SessionOnPort(const fs::path& port)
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

// Waits until the process is stopped (its state 'T'); false when it does not stop.
inline bool WaitUntilStopped(pid_t pid)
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

// What the front drew on a terminal of the given width, read from the
// terminal's other end until the front ended.
inline std::string DrawnOnATerminal(const fs::path& dir, const std::vector<std::string>& args, unsigned short columns,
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
