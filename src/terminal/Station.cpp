#include "Station.h"

#include "AnnounceGate.h"
#include "CancelKeys.h"
#include "FrontExit.h"
#include "JsonView.h"
#include "ReportedSession.h"
#include "SerialDevices.h"
#include "SerialRoots.h"
#include "SessionArguments.h"
#include "SeveralUnits.h"
#include "StationReport.h"
#include "StationTexts.h"
#include "SystemFiles.h"
#include "UnitProcess.h"
#include "UnitReportLine.h"
#include "UploadObserver.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <poll.h>
#include <sys/wait.h>

namespace {

constexpr int64_t RetryMs = 1000;  // a port that is away is tried again this often

using TClock = std::chrono::steady_clock;

// One port of the station and the session running on it.
struct TStationPort {
    TStationPort(std::FILE* json, const std::string& name) : Json(json, name) {}

    TPortToOpen Port;
    TJsonView Json;  // the unit in progress
    std::string Adapter;
    TUnitProcess Process;
    bool AfterUnit = false;  // a unit was finished here: the next waits for a bootloader
    bool AtGate = false;     // the running session waits for a bootloader's announce, or Enter
    bool EnterPassed = false;
    bool Announced = false;  // the running session's unit announced itself
    bool Programming = false;
    TClock::time_point ProgrammingStart;
    int32_t Acknowledged = 0;
    int32_t Count = 0;
    std::vector<std::string> Errors;  // what the session said, shown when it ends
    int64_t RetryAtMs = -1;           // away: tried again then
    bool AwaySaid = false;
    bool Done = false;  // no more sessions here
};

// The USB adapter's product name behind a port, where sysfs knows one.
std::string AdapterName(const std::string& devicePath)
{
    TSerialDevice device;
    return FindSerialDevice(devicePath, SystemSerialRoots(), device) ? device.Product : std::string();
}

class TStation {
public:
    // With --json the units' JSON Lines go to out, the station's lines to stderr.
    TStation(const TFrontOptions& options, const TRelease& release, std::FILE* out)
        : Options_(options), Out_(options.Json ? stderr : out), Json_(options.Json ? out : nullptr),
          Report_(options.ReportPath)
    {
        Release_.File = options.Release;
        Release_.Version = release.VersionText;
        Release_.Variant = release.VariantChar;
    }

    int Run(const std::vector<TPortToOpen>& ports);

private:
    void StartDue();
    void StartOnEnter();
    void Wait();
    void Read(TStationPort& port, const std::vector<pollfd>& watch);
    void PassedGate(TStationPort& port);
    void Ended(TStationPort& port, int exitCode);
    void Finished(TStationPort& port, int exitCode);
    void Stop();
    bool Running() const;
    bool ShortOfCount() const;

    TStationRelease Release_;
    TFrontOptions Options_;
    std::FILE* Out_;   // the station's lines
    std::FILE* Json_;  // the units' JSON Lines; null: none
    TStationReport Report_;
    TCancelKeys Keys_;
    std::vector<TStationPort> Ports_;
    TStationTally Tally_;
    bool Stopping_ = false;
    bool CancelSent_ = false;
    int Fatal_ = ExitOk;  // a failure that no unit can pass: the station stops with it
    int Worst_ = ExitOk;  // of the units that failed
};

int TStation::Run(const std::vector<TPortToOpen>& ports)
{
    std::string reason;
    if (!Report_.Opened(reason)) {
        std::fprintf(stderr, StationTexts::ReportNotOpenedFormat, Options_.ReportPath.c_str(), reason.c_str());
        return ExitBadCommandLine;
    }
    Ports_.reserve(ports.size());
    for (const TPortToOpen& port : ports) {
        Ports_.emplace_back(Json_, port.Name);
        Ports_.back().Port = port;
        Ports_.back().Adapter = AdapterName(port.DevicePath);
        if (!Options_.Quiet)
            std::fprintf(Out_, StationTexts::WaitingFormat, port.Name.c_str());
    }
    std::fflush(Out_);
    while (Running()) {
        if (!CancelSent_ && Keys_.CancelAsked()) {
            Stop();
            continue;  // nothing may be left to wait for
        }
        StartDue();
        StartOnEnter();  // after StartDue: a session just started waits at its gate too
        Wait();
    }
    std::fprintf(Out_, StationTexts::SummaryFormat, Tally_.Flashed, Tally_.Failed);
    if (ShortOfCount()) {
        std::fprintf(Out_, StationTexts::ShortOfCountFormat, Options_.Count);
        Worst_ = WorseExit(Worst_, ExitNoAnnounce);
    }
    std::fflush(Out_);
    if (Fatal_ != ExitOk)
        return Fatal_;
    return Worst_;
}

// Every port ended for want of a unit (each timed out) before the count
// was reached: the station did not do what it was asked.
bool TStation::ShortOfCount() const
{
    return Options_.Count > 0 && Tally_.Flashed + Tally_.Failed < Options_.Count && !Stopping_;
}

// A live child keeps the station going even while it stops. Without one, a port counts as long as
// it may still start a session, which includes waiting for a retry.
bool TStation::Running() const
{
    return std::any_of(Ports_.begin(), Ports_.end(),
                       [this](const TStationPort& port) { return port.Process.Pid > 0 || (!Stopping_ && !port.Done); });
}

void TStation::StartDue()
{
    const int64_t now = SteadyMs();
    for (TStationPort& port : Ports_) {
        if (Stopping_ || port.Done || port.Process.Pid > 0 || (port.RetryAtMs >= 0 && now < port.RetryAtMs))
            continue;
        port.RetryAtMs = -1;
        const TEnterHeld held;
        if (StartSession(Options_.Release, port.Port.Name, SessionArguments(Options_, port.AfterUnit), port.Process))
            port.AtGate = port.AfterUnit;
        else
            port.RetryAtMs = now + RetryMs;
    }
}

// Enter starts the session of every port waiting at its gate now; at
// other times it does nothing.
void TStation::StartOnEnter()
{
    if (!Keys_.EnterPressed() || Stopping_)
        return;
    for (TStationPort& port : Ports_) {
        if (!port.AtGate || port.Process.Pid <= 0)
            continue;
        PassEnter(port.Process.Pid);
        port.EnterPassed = true;
    }
}

// Wakes for the sessions' lines, a key, or a port's retry: nothing else.
void TStation::Wait()
{
    std::vector<pollfd> watch;
    int64_t wake = -1;
    for (const TStationPort& port : Ports_) {
        for (int fd : {port.Process.Report, port.Process.Errors})
            if (fd >= 0)
                watch.push_back({fd, POLLIN, 0});
        if (port.RetryAtMs >= 0 && !Stopping_)
            wake = wake < 0 ? port.RetryAtMs : std::min(wake, port.RetryAtMs);
    }
    watch.push_back({Keys_.KeysDescriptor(), POLLIN, 0});
    watch.push_back({Keys_.WakeDescriptor(), POLLIN, 0});  // a signal that came outside poll
    // With no retry pending the wait has no limit. A retry due at 6000, seen at 5400, gives 600
    // ms; one already past gives 0, since a negative timeout would make poll wait for ever.
    const int timeout = wake < 0 ? -1 : static_cast<int>(std::clamp<int64_t>(wake - SteadyMs(), 0, INT_MAX));
    // After EINTR the revents are still zero, so Read finds nothing ready and Run gets to look at
    // the cancel.
    if (poll(watch.data(), watch.size(), timeout) < 0 && errno != EINTR)
        return;
    for (TStationPort& port : Ports_)
        Read(port, watch);
}

void TStation::Read(TStationPort& port, const std::vector<pollfd>& watch)
{
    const auto ready = [&watch](int fd) {
        return fd >= 0 &&
               std::any_of(watch.begin(), watch.end(), [fd](const pollfd& w) { return w.fd == fd && w.revents != 0; });
    };
    std::vector<std::string> lines;
    if (ready(port.Process.Report))
        ReadLines(port.Process.Report, port.Process.ReportText, lines);
    for (const std::string& line : lines) {
        const TUnitReportLine report = ParseUnitReportLine(line);
        TellObserver(report, port.Json);
        if (report.Kind == TUnitReportLine::TKind::Stage)
            PassedGate(port);
        if (report.Kind == TUnitReportLine::TKind::Stage && report.State >= UploadStates::Announced)
            port.Announced = true;
        if (report.Kind == TUnitReportLine::TKind::Programming && !port.Programming) {
            port.Programming = true;
            port.ProgrammingStart = TClock::now();
        }
        if (report.Kind == TUnitReportLine::TKind::Blocks) {
            port.Acknowledged = report.Done;
            port.Count = report.Count;
        }
    }
    if (ready(port.Process.Errors))
        ReadLines(port.Process.Errors, port.Process.ErrorText, port.Errors);
    if (port.Process.Pid <= 0 || port.Process.Report >= 0 || port.Process.Errors >= 0)
        return;
    int status = 0;
    while (waitpid(port.Process.Pid, &status, 0) < 0 && errno == EINTR) {
    }
    port.Process.Pid = -1;
    port.AtGate = port.EnterPassed = false;
    Ended(port, UnitExitCode(status, CancelSent_));
}

// A session reports only once past its gate. The one Enter started says so:
// its unit may be switched on now.
void TStation::PassedGate(TStationPort& port)
{
    if (port.AtGate && port.EnterPassed && !Options_.Quiet) {
        std::fprintf(Out_, StationTexts::StartedByEnterFormat, port.Port.Name.c_str());
        std::fflush(Out_);
    }
    port.AtGate = port.EnterPassed = false;
}

// A session that ends before its unit announced was no unit: the port was
// away, the user cancelled, or nothing came in time.
void TStation::Ended(TStationPort& port, int exitCode)
{
    const bool unit = port.Announced || exitCode == ExitOk || exitCode == ExitLineTooNoisy;
    const bool away = !unit && (exitCode == ExitPortNotOpened || exitCode == ExitPortLost);
    if (!away || !port.AwaySaid)
        for (const std::string& line : port.Errors)
            std::fprintf(stderr, "%s: %s\n", port.Port.Name.c_str(), line.c_str());
    port.Errors.clear();
    if (away) {
        if (!port.AwaySaid)
            std::fprintf(Out_, StationTexts::PortAwayFormat, port.Port.Name.c_str());
        std::fflush(Out_);
        port.AwaySaid = true;
        port.RetryAtMs = SteadyMs() + RetryMs;
        return;
    }
    port.AwaySaid = false;
    if (unit) {
        Finished(port, exitCode);
        return;
    }
    port.Done = true;  // cancelled, timed out, or a failure no unit passes
    if (exitCode == ExitNotPrepared || exitCode == ExitNotARelease || exitCode == ExitBadCommandLine ||
        exitCode == ExitUnitDied) {
        Fatal_ = exitCode;
        Stop();
    }
}

// The unit's line and its record, on the disk before the next unit starts.
void TStation::Finished(TStationPort& port, int exitCode)
{
    TStationUnit unit;
    unit.Time = StationTime();
    unit.Port = port.Port.Name;
    unit.Adapter = port.Adapter;
    unit.Acknowledged = port.Acknowledged;
    unit.Count = port.Count;
    unit.Seconds = port.Programming ? std::chrono::duration<double>(TClock::now() - port.ProgrammingStart).count() : 0;
    unit.ExitCode = exitCode;
    ++(exitCode == ExitOk ? Tally_.Flashed : Tally_.Failed);
    Worst_ = WorseExit(Worst_, exitCode);
    std::fprintf(Out_, "%s\n", StationLine(unit, Release_, Tally_).c_str());
    std::fflush(Out_);
    port.Json.Result(exitCode);
    port.Json = TJsonView(Json_, port.Port.Name);
    std::string reason;
    if (!Report_.Append(StationRecord(unit, Release_), reason)) {
        std::fprintf(stderr, StationTexts::ReportNotWrittenFormat, Options_.ReportPath.c_str(), reason.c_str());
        Fatal_ = ExitNotPrepared;
        Stop();
    }
    port.AfterUnit = true;
    port.Announced = port.Programming = false;
    port.Acknowledged = port.Count = 0;
    if (Options_.Count > 0 && Tally_.Flashed + Tally_.Failed >= Options_.Count)
        Stop();
}

// No more sessions start; those running are cancelled.
void TStation::Stop()
{
    Stopping_ = true;
    // The first call sends the cancel; later ones, made as sessions end, just wake children that
    // are suspended. CancelSent_ is set after the loop because the loop reads it to tell the two
    // apart.
    for (const TStationPort& port : Ports_)
        PassCancel(port.Process, !CancelSent_);
    CancelSent_ = true;
}

}  // namespace

int RunStation(const TFrontOptions& options, const TRelease& release, const std::vector<TPortToOpen>& ports,
               std::FILE* out)
{
    TStation station(options, release, out);
    return station.Run(ports);
}
