#include "Station.h"

#include "AnnounceGate.h"
#include "CancelKeys.h"
#include "ExitCodes.h"
#include "FrontExit.h"
#include "JsonView.h"
#include "ObserverFan.h"
#include "SerialDevices.h"
#include "SerialRoots.h"
#include "SteadyClock.h"
#include "StationReport.h"
#include "StationTexts.h"
#include "SystemFiles.h"
#include "UnitRow.h"
#include "UnitSupervisor.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>
#include <poll.h>

namespace {

constexpr int64_t RetryMs = 1000;  // a port that is away is tried again this often

class TStation;

// One port of the station, told what the session running on it says.
class TStationPort : public TUnitListener {
public:
    TStationPort(TStation& station, const TPortToOpen& port, std::FILE* json);

    void StageEntered(int32_t state, const TUploadTexts& texts) override;
    void FirstFrameSent() override { Fan_.FirstFrameSent(); }
    void BlocksAcknowledged(int32_t done, int32_t count) override { Fan_.BlocksAcknowledged(done, count); }
    void StartedOver(int32_t times) override { Fan_.StartedOver(times); }
    void LinkFasterThanLine() override { Fan_.LinkFasterThanLine(); }
    void ErrorLine(const std::string& text) override { Errors.push_back(text); }
    void Ended(int exitCode) override;
    // The next unit starts afresh.
    void NextUnit();

    TPortToOpen Port;
    std::string Adapter;
    size_t Session = 0;      // its place among the supervisor's units
    TUnitRow Unit;           // the unit in progress
    TJsonView Json;
    bool AfterUnit = false;  // a unit was finished here: the next waits for a bootloader
    bool AtGate = false;     // the running session waits for a bootloader's announce, or Enter
    bool EnterPassed = false;
    std::vector<std::string> Errors;  // what the session said, shown when it ends
    int64_t RetryAtMs = -1;           // away: tried again then
    bool AwaySaid = false;
    bool Done = false;  // no more sessions here

private:
    TStation& Station_;
    std::FILE* JsonOut_;
    TObserverFan Fan_;
};

// The USB adapter's product name behind a port, where sysfs knows one.
std::string AdapterName(const std::string& devicePath)
{
    TSerialDevice device;
    return FindSerialDevice(devicePath, SystemSerialRoots(), device) ? device.Product : std::string();
}

// Several units, one after another on each port, behind the announce gate.
class TStation {
public:
    // With --json the units' JSON Lines go to out, the station's lines to stderr.
    TStation(const TFrontOptions& options, const TRelease& release, std::FILE* out)
        : Options_(options), Out_(options.Json ? stderr : out), Json_(options.Json ? out : nullptr),
          Report_(options.ReportPath), Sessions_(options)
    {
        Release_.File = options.Release;
        Release_.Version = release.VersionText;
        Release_.Variant = release.VariantChar;
    }

    int Run(const std::vector<TPortToOpen>& ports);
    void PassedGate(TStationPort& port);
    void Ended(TStationPort& port, int exitCode);

private:
    void StartDue();
    void StartOnEnter();
    void Wait();
    void Finished(TStationPort& port, int exitCode);
    void Stop();
    bool Running() const;
    bool ShortOfCount() const;

    TStationRelease Release_;
    const TFrontOptions& Options_;
    std::FILE* Out_;   // the station's lines
    std::FILE* Json_;  // the units' JSON Lines; null: none
    TStationReport Report_;
    TCancelKeys Keys_;
    TUnitSupervisor Sessions_;
    std::deque<TStationPort> Ports_;
    TStationTally Tally_;
    bool Stopping_ = false;
    int Fatal_ = ExitOk;  // a failure that no unit can pass: the station stops with it
    int Worst_ = ExitOk;  // of the units that failed
};

TStationPort::TStationPort(TStation& station, const TPortToOpen& port, std::FILE* json)
    : Port(port), Adapter(AdapterName(port.DevicePath)), Unit(port.Name), Json(json, port.Name),
      Station_(station), JsonOut_(json), Fan_({&Unit, &Json})
{
}

// A session reports only once past its gate.
void TStationPort::StageEntered(int32_t state, const TUploadTexts& texts)
{
    Station_.PassedGate(*this);
    Fan_.StageEntered(state, texts);
}

void TStationPort::Ended(int exitCode)
{
    AtGate = EnterPassed = false;
    Station_.Ended(*this, exitCode);
}

void TStationPort::NextUnit()
{
    AfterUnit = true;
    Unit = TUnitRow(Port.Name);
    Json = TJsonView(JsonOut_, Port.Name);
}

int TStation::Run(const std::vector<TPortToOpen>& ports)
{
    std::string reason;
    if (!Report_.Opened(reason)) {
        std::fprintf(stderr, StationTexts::ReportNotOpenedFormat, Options_.ReportPath.c_str(), reason.c_str());
        return ExitBadCommandLine;
    }
    for (const TPortToOpen& port : ports) {
        Ports_.emplace_back(*this, port, Json_);
        Ports_.back().Session = Sessions_.Add(Ports_.back());
        if (!Options_.Quiet)
            std::fprintf(Out_, StationTexts::WaitingFormat, port.Name.c_str());
    }
    std::fflush(Out_);
    while (Running()) {
        if (!Sessions_.CancelSent() && Keys_.CancelAsked()) {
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

bool TStation::Running() const
{
    return Sessions_.AnyRunning() ||
           (!Stopping_ && std::any_of(Ports_.begin(), Ports_.end(), [](const TStationPort& port) { return !port.Done; }));
}

void TStation::StartDue()
{
    const int64_t now = SteadyMs();
    for (TStationPort& port : Ports_) {
        if (Stopping_ || port.Done || Sessions_.Running(port.Session) || (port.RetryAtMs >= 0 && now < port.RetryAtMs))
            continue;
        port.RetryAtMs = -1;
        const TEnterHeld held;
        if (Sessions_.Start(port.Session, port.Port.Name, port.AfterUnit))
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
        if (!port.AtGate || Sessions_.Pid(port.Session) <= 0)
            continue;
        PassEnter(Sessions_.Pid(port.Session));
        port.EnterPassed = true;
    }
}

// Wakes for the sessions' lines, a key, or a port's retry: nothing else.
void TStation::Wait()
{
    std::vector<pollfd> watch = {{Keys_.KeysDescriptor(), POLLIN, 0},
                                 {Keys_.WakeDescriptor(), POLLIN, 0}};  // a signal that came outside poll
    Sessions_.Watch(watch);
    int64_t wake = -1;
    for (const TStationPort& port : Ports_)
        if (port.RetryAtMs >= 0 && !Stopping_)
            wake = wake < 0 ? port.RetryAtMs : std::min(wake, port.RetryAtMs);
    const int timeout = wake < 0 ? -1 : static_cast<int>(std::clamp<int64_t>(wake - SteadyMs(), 0, INT_MAX));
    if (poll(watch.data(), watch.size(), timeout) < 0 && errno != EINTR)
        return;
    Sessions_.Take(watch, Sessions_.CancelSent());
}

// The one Enter started says so: its unit may be switched on now.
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
    const bool unit = port.Unit.Announced || exitCode == ExitOk || exitCode == ExitLineTooNoisy;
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
    port.Unit.End(exitCode);
    TStationUnit unit;
    unit.Time = StationTime();
    unit.Port = port.Port.Name;
    unit.Adapter = port.Adapter;
    unit.Acknowledged = port.Unit.Acknowledged;
    unit.Count = port.Unit.Count;
    unit.Seconds = port.Unit.Seconds;
    unit.ExitCode = exitCode;
    ++(exitCode == ExitOk ? Tally_.Flashed : Tally_.Failed);
    Worst_ = WorseExit(Worst_, exitCode);
    std::fprintf(Out_, "%s\n", StationLine(unit, Release_, Tally_).c_str());
    std::fflush(Out_);
    port.Json.Result(exitCode);
    std::string reason;
    if (!Report_.Append(StationRecord(unit, Release_), reason)) {
        std::fprintf(stderr, StationTexts::ReportNotWrittenFormat, Options_.ReportPath.c_str(), reason.c_str());
        Fatal_ = ExitNotPrepared;
        Stop();
    }
    port.NextUnit();
    if (Options_.Count > 0 && Tally_.Flashed + Tally_.Failed >= Options_.Count)
        Stop();
}

// No more sessions start; those running are cancelled.
void TStation::Stop()
{
    Stopping_ = true;
    Sessions_.Cancel();
}

}  // namespace

int RunStation(const TFrontOptions& options, const TRelease& release, const std::vector<TPortToOpen>& ports,
               std::FILE* out)
{
    TStation station(options, release, out);
    return station.Run(ports);
}
