#include "SeveralUnits.h"

#include "CancelKeys.h"
#include "CommandLine.h"
#include "FormatString.h"
#include "FrontExit.h"
#include "FrontTexts.h"
#include "JsonView.h"
#include "UnitsTable.h"
#include "PortResolution.h"
#include "PortToOpen.h"
#include "SerialRoots.h"
#include "SessionArguments.h"
#include "SystemFiles.h"
#include "UnitProcess.h"
#include "UnitReportLine.h"
#include "UploadHEXTexts.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// How long the parent sleeps at most where no signal could wake it, or
// once the cancel went out: a session stopped after it took the cancel is
// continued.
constexpr int WaitSliceMs = 50;

void TakeReport(const std::string& line, TUnitRow& unit, TUnitsTable& view, TUnitsJson& json, size_t index)
{
    const TUnitReportLine report = ParseUnitReportLine(line);
    switch (report.Kind) {
    case TUnitReportLine::TKind::Stage:
        unit.State = report.State;
        unit.Caption = report.Caption;
        view.StageChanged(index);
        json.StageChanged(index);
        break;
    case TUnitReportLine::TKind::Programming:
        if (!unit.Programming) {
            unit.Programming = true;  // its first frame went out
            unit.ProgrammingStart = TUnitRow::TClock::now();
        }
        break;
    case TUnitReportLine::TKind::Blocks:
        unit.Acknowledged = report.Done;
        unit.Count = report.Count;
        view.BlocksChanged();
        json.BlocksChanged(index);
        break;
    case TUnitReportLine::TKind::StartedOver:
        view.Message(index, UploadHEXTexts::StartedOverText(report.Times));
        json.StartedOver(index, report.Times);
        break;
    case TUnitReportLine::TKind::FastLink:
        view.Message(index, FrontTexts::LinkFasterThanLine);
        json.Notice(index, FrontTexts::LinkFasterThanLine);
        break;
    case TUnitReportLine::TKind::Other: break;
    }
}

void EndUnit(TUnitProcess& process, TUnitRow& unit, TUnitsTable& view, TUnitsJson& json, size_t index,
             bool cancelAsked)
{
    int status = 0;
    while (waitpid(process.Pid, &status, 0) < 0 && errno == EINTR) {
    }
    process.Pid = -1;
    unit.Ended = true;
    unit.ExitCode = UnitExitCode(status, cancelAsked);
    if (unit.Programming)
        unit.Seconds = std::chrono::duration<double>(TUnitRow::TClock::now() - unit.ProgrammingStart).count();
    view.Ended(index);
    json.Ended(index);
}

bool AllPipesClosed(const std::vector<TUnitProcess>& processes)
{
    return std::all_of(processes.begin(), processes.end(),
                       [](const TUnitProcess& process) { return process.Report < 0 && process.Errors < 0; });
}

// What the parent waits on: session i's report pipe at 2i and its errors
// at 2i + 1 (-1 once closed: poll passes over it), then the keys and the
// signals' wake-up.
std::vector<pollfd> Watched(const std::vector<TUnitProcess>& processes, const TCancelKeys& keys, bool keysGone)
{
    std::vector<pollfd> watch;
    for (const TUnitProcess& process : processes) {
        watch.push_back({process.Report, POLLIN, 0});
        watch.push_back({process.Errors, POLLIN, 0});
    }
    watch.push_back({keysGone ? -1 : keys.KeysDescriptor(), POLLIN, 0});
    watch.push_back({keys.WakeDescriptor(), POLLIN, 0});
    return watch;
}

// Until a redraw is due, or as long as nothing comes.
int WaitMs(const TUnitsTable& view, const TCancelKeys& keys, bool cancelSent)
{
    const int redraw = view.RedrawWaitMs();
    if (!cancelSent && keys.WakeDescriptor() >= 0)
        return redraw;
    return redraw < 0 ? WaitSliceMs : std::min(redraw, WaitSliceMs);
}

// A terminal that hung up would end every wait at once; its hang-up
// signal cancels.
bool KeysGone(const pollfd& keys) { return (keys.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0; }

// What a session's pipes hold, and its end once both are closed.
void TakeSession(TUnitProcess& process, TUnitRow& unit, TUnitsTable& view, TUnitsJson& json, size_t index,
                 const pollfd* pipes, TCancelKeys& keys)
{
    std::vector<std::string> lines;
    if (pipes[0].revents != 0)
        ReadLines(process.Report, process.ReportText, lines);
    for (const std::string& line : lines)
        TakeReport(line, unit, view, json, index);
    lines.clear();
    if (pipes[1].revents != 0)
        ReadLines(process.Errors, process.ErrorText, lines);
    for (const std::string& line : lines)
        view.Message(index, line);
    if (process.Pid > 0 && process.Report < 0 && process.Errors < 0)
        EndUnit(process, unit, view, json, index, keys.CancelAsked());
}

// Until every session has ended: what they report, what they write to
// their errors, and a cancel passed on to each. Sleeps until one of them
// says something, a key or a signal comes, or the unit lines are due.
void RunSessions(std::vector<TUnitProcess>& processes, std::vector<TUnitRow>& units, TUnitsTable& view,
                 TUnitsJson& json, TCancelKeys& keys)
{
    bool cancelSent = false;
    bool keysGone = false;
    for (;;) {
        // Asked every round: it takes the key or the wake-up that ended the wait.
        if (keys.CancelAsked() || cancelSent) {
            for (const TUnitProcess& process : processes)
                PassCancel(process, !cancelSent);
            cancelSent = true;
        }
        if (AllPipesClosed(processes))
            return;
        std::vector<pollfd> watch = Watched(processes, keys, keysGone);
        poll(watch.data(), watch.size(), WaitMs(view, keys, cancelSent));
        keysGone = keysGone || KeysGone(watch[2 * processes.size()]);
        for (size_t i = 0; i < processes.size(); ++i)
            TakeSession(processes[i], units[i], view, json, i, &watch[2 * i], keys);
        view.Refresh();
    }
}

int Severity(int exitCode)
{
    static const int worstFirst[] = {ExitBadCommandLine, ExitNotARelease, ExitNotPrepared,   ExitUnitDied, ExitLineTooNoisy,
                                     ExitPortLost,       ExitNoAnnounce,  ExitPortNotOpened, ExitCancelled};
    const auto at = std::find(std::begin(worstFirst), std::end(worstFirst), exitCode);
    return at == std::end(worstFirst) ? 0 : static_cast<int>(std::end(worstFirst) - at);
}

}  // namespace

int WorseExit(int one, int other) { return Severity(other) > Severity(one) ? other : one; }

int FlashSeveralUnits(const TFrontOptions& options, std::FILE* out, bool terminal)
{
    const std::vector<std::string>& ports = options.Ports;
    const bool json = options.Json;
    std::vector<TPortToOpen> choices;
    const int chosen = ResolvePorts(ports, choices);
    if (chosen != ExitOk)
        return chosen;
    TCancelKeys keys;
    std::vector<TUnitRow> units(ports.size());
    std::vector<TUnitProcess> processes(ports.size());
    for (size_t i = 0; i < ports.size(); ++i) {
        units[i].Port = choices[i].Name;
        if (!StartSession(options.Release, choices[i].Name, SessionArguments(options, false), processes[i])) {
            units[i].Ended = true;
            units[i].ExitCode = ExitUnitDied;
        }
    }
    // With --json the lines for scripts go to out, the table to stderr.
    TUnitsTable view(json ? stderr : out, stderr, json ? isatty(STDERR_FILENO) != 0 : terminal, units, options.Quiet);
    TUnitsJson lines(json ? out : nullptr, units);
    RunSessions(processes, units, view, lines, keys);
    view.Table();
    int exitCode = ExitOk;
    for (const TUnitRow& unit : units)
        exitCode = WorseExit(exitCode, unit.ExitCode);
    return exitCode;
}
