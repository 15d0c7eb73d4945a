#include "FlashSession.h"

#include "AnnounceGate.h"
#include "JsonView.h"
#include "ReleaseInfo.h"
#include "SlowAdapter.h"
#include "CancelKeys.h"
#include "CommDescriptor.h"
#include "MessageLoop.h"
#include "Dialogs.h"
#include "FormatString.h"
#include "FrontExit.h"
#include "DescriptorLink.h"
#include "FrontTexts.h"
#include "PortLease.h"
#include "PortOpenFailure.h"
#include "PortTexts.h"
#include "SerialRoots.h"
#include "SessionWait.h"
#include "SteadyClock.h"
#include "Stream.h"
#include "TerminalView.h"
#include "TimedLink.h"
#include "Timing.h"
#include "UnitReport.h"
#include "UploadSession.h"

#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// How the session ended, as it says; nothing while it has not. And
// whether the unit has announced itself yet.
class TSessionEnd : public TUploadObserver {
public:
    void StageEntered(int32_t state, const TUploadTexts&) override
    {
        Announced = Announced || state >= UploadStates::Announced;
    }
    void SessionEnded(TUploadEnd how) override
    {
        Ended = true;
        How = how;
    }

    bool Announced = false;
    bool Ended = false;
    TUploadEnd How = TUploadEnd::Uploaded;
};

// Until the unit announces, a deadline may run out (-1: none).
bool GaveUp(const TSessionEnd& end, int64_t deadlineMs)
{
    return deadlineMs >= 0 && !end.Announced && SteadyMs() >= deadlineMs;
}

// The session's driver on a terminal: a failure is the Windows box's text
// on stderr, and the end ends the wait.
class TTerminalDriver : public TSessionDriver {
public:
    void ShowFailure(const char* message) override { Dialogs::ShowErrorBox(message); }
    void SessionOver() override { Over = true; }

    bool Over = false;
};

// Ticks the session until it is over, the user cancels, the port fails or
// no unit announced in time; then nothing more is sent.
void RunSession(TUploadSession& session, const TTerminalDriver& driver, TTerminalView& view, TUnitReport& report,
                TCancelKeys& keys, TDescriptorLink& link, int fd, const TSessionEnd& end, int64_t deadlineMs)
{
    while (!driver.Over && link.Fault() == TLineFault::None && !keys.CancelAsked() && !GaveUp(end, deadlineMs)) {
        Timing::Note('T');
        session.Tick();
        view.Refresh();
        report.Refresh();
        if (!driver.Over && link.InputCount() <= 0)
            WaitForSessionInput(fd, keys);
    }
}

// Uploaded only when the end bytes went out, every byte was written and
// all of them have left the port.
int SessionResult(const TSessionEnd& end, TTerminalView& view, TCancelKeys& keys, TDescriptorLink& link,
                  const std::string& portName, int64_t deadlineMs)
{
    if (end.Ended && end.How == TUploadEnd::LineTooNoisy) {
        link.DropOutput();
        return ExitLineTooNoisy;
    }
    if (end.Ended && end.How == TUploadEnd::NotPrepared)
        return ExitNotPrepared;
    const bool uploaded = end.Ended && end.How == TUploadEnd::Uploaded;
    if (uploaded && !keys.CancelAsked() && link.Fault() == TLineFault::None && link.Drain()) {
        view.Finished();
        return ExitOk;
    }
    link.DropOutput();
    if (link.Fault() == TLineFault::Lost) {
        Dialogs::ShowErrorBox(FormatString(FrontTexts::PortLostFormat, portName.c_str()).c_str());
        return ExitPortLost;
    }
    if (link.Fault() == TLineFault::Failed) {
        const std::string message =
            FormatString(FrontTexts::PortFailedFormat, portName.c_str(), std::strerror(link.FaultError()));
        Dialogs::ShowErrorBox(message.c_str());
        return ExitPortLost;
    }
    if (!keys.CancelAsked() && GaveUp(end, deadlineMs)) {
        view.GaveUp();
        return ExitNoAnnounce;
    }
    view.Cancelled();
    return ExitCancelled;
}

// The Windows box's text, and on the line below why the port did not open.
void ShowOpenFailure(const TPortToOpen& port, int error)
{
    const std::string box = FormatString(FrontTexts::PortBusyFormat, port.Name.c_str());
    const std::string reason = PortOpenFailureReason(port.Device, error, SystemSerialRoots());
    Dialogs::ShowErrorBox(FormatString(PortTexts::BoxAndReasonFormat, box.c_str(), reason.c_str()).c_str());
}

// Between two units of a station: the session starts only for a
// bootloader's announce, not for the firmware's talk.
int PassGate(TDescriptorLink& link, int fd, const TRelease& release, TCancelKeys& keys, int64_t deadlineMs,
             TTerminalView& view)
{
    switch (WaitForBootloader(fd, static_cast<uint8_t>(release.VariantChar), keys, deadlineMs)) {
    case TGateEnd::Opened: return ExitOk;
    case TGateEnd::TimedOut: view.GaveUp(); return ExitNoAnnounce;
    case TGateEnd::Cancelled: view.Cancelled(); return ExitCancelled;
    case TGateEnd::LineFailed: break;
    }
    link.DropOutput();
    return ExitPortLost;
}


// An adapter whose latency timer stayed long after the low-latency
// request is told once, before the session.
void WarnOfSlowAdapter(const TPortToOpen& port, const TRelease& release)
{
    const std::string warning =
        SlowAdapterWarning(port.Device, SystemSerialRoots(), [&release] { return ReleaseBlocks(release); });
    if (!warning.empty())
        std::fputs(warning.c_str(), stderr);
}

int Flash(const TRelease& release, const TPortToOpen& port, std::FILE* out, bool terminal,
          const TFlashOptions& options, TJsonView& json)
{
    TPortLease lease(port.DevicePath);
    if (lease.Handle() == InvalidComHandle) {
        ShowOpenFailure(port, lease.OpenError());
        return ExitPortNotOpened;
    }
    WarnOfSlowAdapter(port, release);
    TByteStream container(release.Container, release.ContainerSize);
    TCancelKeys keys;
    const int fd = Comm::Descriptor(lease.Handle());
    TDescriptorLink link(fd, keys);
    const int64_t deadlineMs = options.TimeoutS > 0 ? SteadyMs() + options.TimeoutS * 1000 : -1;
    TTerminalView view(out, terminal, options.Quiet);
    if (options.AfterUnit) {
        const int gate = PassGate(link, fd, release, keys, deadlineMs, view);
        if (gate != ExitOk)
            return gate;
    }

    // Failures are printed as the Windows boxes read, with nobody to wait for.
    MessageLoop::SetRealTime(true);
    TTerminalDriver driver;
    TUploadSession session(driver);
    TTimedLink timedLink(link);
    Timing::StartFromEnvironment();
    session.Begin(Timing::Recording() ? &timedLink : static_cast<TDeviceLink*>(&link), &container, release.VariantChar);
    TUnitReport report(options.ReportFd, view);
    TSessionEnd end;
    session.AddObserver(&report);
    session.AddObserver(&end);
    session.AddObserver(&json);
    RunSession(session, driver, view, report, keys, link, fd, end, deadlineMs);
    const int exitCode = SessionResult(end, view, keys, link, port.Name, deadlineMs);
    report.Finished();
    std::string timingError;
    if (!Timing::Finish(timingError))
        std::fprintf(stderr, FrontTexts::TimingNotWrittenFormat, timingError.c_str());
    return exitCode;
}

}  // namespace

// With --json the lines for scripts go to out, and the texts for people,
// with their progress, to stderr.
int FlashRelease(const TRelease& release, const TPortToOpen& port, std::FILE* out, bool terminal,
                 const TFlashOptions& options)
{
    TJsonView json(options.Json ? out : nullptr, port.Name);
    const int exitCode = options.Json ? Flash(release, port, stderr, isatty(STDERR_FILENO) != 0, options, json)
                                      : Flash(release, port, out, terminal, options, json);
    json.Result(exitCode);
    return exitCode;
}
