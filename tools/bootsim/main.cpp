// bootsim: a simulated bootloader device on a pty, for uploads without a unit
// on the bench. The exchange it implements is in docs/bootloader-exchange.md.

#include "BootDevice.h"
#include "DeviceRunner.h"
#include "FirmwareTalk.h"
#include "LineNoise.h"
#include "LineTiming.h"
#include "Options.h"
#include "OutputFile.h"
#include "Pty.h"
#include "Trace.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

enum TExitCode { ExitFinished = 0, ExitSetup = 1, ExitUsage = 2, ExitTimeout = 3, ExitVanished = 4 };

// How long a unit stays on the line after its end bytes: a second, and
// longer than an erase, so that a host which listens for an erase answer
// after its end bytes (an end byte the unit took for 'D') never finds the
// line gone meanwhile.
std::chrono::microseconds EndLinger(const TDeviceConfig& device)
{
    return std::chrono::microseconds(1000000 + device.EraseTime + device.EraseTime / 4);
}

volatile std::sig_atomic_t StopSignal = 0;

void OnStopSignal(int signal)
{
    StopSignal = signal;
}

void InstallSignalHandlers()
{
    struct sigaction action{};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

// A file that says the line is ready; removed again at exit, so a script
// never mistakes a file left by an earlier run for this one.
class TReadyFile {
public:
    TReadyFile() = default;
    ~TReadyFile()
    {
        if (!Path_.empty())
            ::unlink(Path_.c_str());
    }
    TReadyFile(const TReadyFile&) = delete;
    TReadyFile& operator=(const TReadyFile&) = delete;

    bool Write(const std::string& path, const std::string& content, std::string& error)
    {
        if (!WriteWhole(path, content.data(), content.size(), error))
            return false;
        Path_ = path;
        return true;
    }

private:
    std::string Path_;
};


bool OpenLine(const TSimOptions& options, TSerialLine& line, TLink& link, std::string& error)
{
    if (!options.Tty.empty())
        return OpenTtyLine(options.Tty, line, error);
    if (!OpenPtyLine(line, error))
        return false;
    return options.Link.empty() || link.Create(line.HostPath, options.Link, error);
}

const char* BusyHearingName(TBusyHearing hearing)
{
    switch (hearing) {
    case TBusyHearing::All: return "all";
    case TBusyHearing::LastTwo: return "last2";
    case TBusyHearing::None: return "none";
    }
    return "?";
}

// The unit's busy times and the line's bit errors, when there are any.
std::string DescribeSlowUnitAndLine(const TSimOptions& o)
{
    const TDeviceConfig& d = o.Device;
    std::string text;
    if (d.EraseTime > 0)
        text += ", erase " + std::to_string(d.EraseTime / 1000) + " ms";
    if (d.PageWriteTime > 0)
        text += ", page write " + std::to_string(d.PageWriteTime / 1000) + " ms" +
                (d.AckBeforeWrite ? ", 'N' before it" : "");
    if (d.EraseTime > 0 || d.PageWriteTime > 0)
        text += std::string(", busy hears ") + BusyHearingName(d.BusyHearing);
    if (o.BitErrorRate > 0) {
        char noise[64];
        std::snprintf(noise, sizeof noise, ", bit errors %g, seed %llu", o.BitErrorRate,
                      static_cast<unsigned long long>(o.Seed));
        text += noise;
    }
    return text;
}

std::string DescribeConfig(const TSimOptions& o)
{
    char text[256];
    std::snprintf(text, sizeof text,
                  "variant %s, page size %u, flash %zu bytes, application area %zu bytes, "
                  "initial fill 0x%02X, pacing %s",
                  DescribeByte(o.Device.VariantChar).c_str(), o.Device.PageSize, o.Device.FlashSize,
                  o.Device.AppSize, o.Device.InitialFill, o.Pace ? "38400 8N1" : "off");
    std::string described = text + DescribeSlowUnitAndLine(o);
    if (o.AdapterLatencyMs == 0)
        return described;
    described += ", USB adapter latency " + std::to_string(o.AdapterLatencyMs) + " ms";
    if (o.AdapterEventChar == NoByte)
        return described;
    return described + ", event character " + DescribeByte(static_cast<std::uint8_t>(o.AdapterEventChar));
}

const char* EndText(TRunEnd end)
{
    switch (end) {
    case TRunEnd::Finished: return "session ended with 'E' 'E'";
    case TRunEnd::TimedOut: return "timed out";
    case TRunEnd::Interrupted: return "stopped by a signal";
    case TRunEnd::LineFailed: return "the serial line failed";
    case TRunEnd::Vanished: return "vanished from the line (--vanish-after)";
    }
    return "?";
}

int ExitCodeFor(TRunEnd end)
{
    switch (end) {
    case TRunEnd::Finished: return ExitFinished;
    case TRunEnd::TimedOut: return ExitTimeout;
    case TRunEnd::Interrupted: return 128 + StopSignal;
    case TRunEnd::LineFailed: return ExitSetup;
    case TRunEnd::Vanished: return ExitVanished;
    }
    return ExitSetup;
}

// Says the line is there, in the order a watcher relies on: "ready" on
// stdout first, then the ready file, so whoever sees the file also finds the
// line printed.
bool AnnounceReady(const TSimOptions& options, const TSerialLine& line, TReadyFile& ready)
{
    // With --tty the path is the device's own end, the one bootsim opened.
    std::fprintf(stderr, "bootsim: %s %s%s%s\n", options.Tty.empty() ? "host side" : "device side",
                 line.HostPath.c_str(), options.Link.empty() ? "" : ", linked at ", options.Link.c_str());
    std::printf("ready\n");
    std::fflush(stdout);
    std::string error;
    if (!options.ReadyFile.empty() && !ready.Write(options.ReadyFile, line.HostPath + "\n", error)) {
        std::fprintf(stderr, "bootsim: %s\n", error.c_str());
        return false;
    }
    return true;
}

// The flash and timing files are whole before the summary says the session
// is over, and the trace is complete before the ready file and the link go.
int Finish(const std::string& flashOut, TRunEnd end, const TBootDevice& device, TSimTime at, TTrace& trace,
           TLineTiming& timing)
{
    const bool keepsFlash = end == TRunEnd::Finished || end == TRunEnd::TimedOut || end == TRunEnd::Vanished;
    const std::vector<std::uint8_t>& flash = device.Flash();
    std::string error;
    bool failed = keepsFlash && !flashOut.empty() && !WriteWhole(flashOut, flash.data(), flash.size(), error);
    if (failed)
        std::fprintf(stderr, "bootsim: %s\n", error.c_str());
    if (!timing.Close()) {
        std::fprintf(stderr, "bootsim: --timing: the record could not be written\n");
        failed = true;
    }

    char summary[160];
    std::snprintf(summary, sizeof summary, "%s: %ld frames received, %ld blocks programmed, %ld refused",
                  EndText(end), device.FramesReceived(), device.BlocksProgrammed(), device.BlocksRefused());
    trace.Note(at, summary, false);
    trace.Close();
    std::fprintf(stderr, "bootsim: %s\n", summary);
    return failed ? ExitSetup : ExitCodeFor(end);
}

int Run(const TSimOptions& options)
{
    // Refused before anything else is made, so a bad target costs no session.
    std::string flashOut;
    std::string error;
    if (!options.FlashOut.empty() && !CheckOutputPath(options.FlashOut, flashOut, error)) {
        std::fprintf(stderr, "bootsim: --flash-out: %s\n", error.c_str());
        return ExitSetup;
    }
    TTrace trace;
    if (!options.Trace.empty() && !trace.Open(options.Trace)) {
        std::perror(("bootsim: " + options.Trace).c_str());
        return ExitSetup;
    }
    TLineTiming timing;
    if (!options.Timing.empty() && !timing.Open(options.Timing)) {
        std::perror(("bootsim: " + options.Timing).c_str());
        return ExitSetup;
    }
    InstallSignalHandlers();
    TSerialLine line;
    TLink link;
    if (!OpenLine(options, line, link, error)) {
        std::fprintf(stderr, "bootsim: %s\n", error.c_str());
        return ExitSetup;
    }
    trace.Note(0, DescribeConfig(options), false);
    trace.Flush();
    TReadyFile ready;
    if (!AnnounceReady(options, line, ready))
        return ExitSetup;

    TBootDevice device(options.Device, &trace);
    TLineNoise toDevice(options.BitErrorRate, options.Seed, TLineDirection::ToDevice);
    TLineNoise toHost(options.BitErrorRate, options.Seed, TLineDirection::ToHost);
    TDeviceRunner runner(device, line, trace, timing, options.Pace, options.AdapterLatencyMs, options.AdapterEventChar,
                         options.TimeoutS, toDevice, toHost);
    const TRunEnd end = runner.Run(StopSignal);
    if (end == TRunEnd::Vanished)
        CloseLine(line);
    const int exitCode = Finish(flashOut, end, device, runner.Elapsed(), trace, timing);
    // A unit stays on the line after its end bytes (its adapter stays
    // plugged in): a host still draining them, or listening behind them,
    // must not find the line gone, which it would rightly take for an
    // unplugged unit.
    if (end == TRunEnd::Finished && options.FirmwareMs > 0)
        TalkAsFirmware(line, options.FirmwareMs, toHost, StopSignal);
    else if (end == TRunEnd::Finished)
        std::this_thread::sleep_for(EndLinger(options.Device));
    return exitCode;
}

} // namespace

int main(int argc, char** argv)
{
    TSimOptions options;
    std::string error;
    switch (ParseOptions(argc, argv, options, error)) {
    case TParseResult::Help:
        std::fputs(UsageText(), stdout);
        return ExitFinished;
    case TParseResult::Version:
        std::printf("bootsim %s\n", BOOTLOAD_VERSION);
        return ExitFinished;
    case TParseResult::Error:
        std::fprintf(stderr, "bootsim: %s\nTry 'bootsim --help'\n", error.c_str());
        return ExitUsage;
    case TParseResult::Run:
        break;
    }
    return Run(options);
}
