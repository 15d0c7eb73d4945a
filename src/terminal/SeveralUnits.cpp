#include "SeveralUnits.h"

#include "CancelKeys.h"
#include "FrontExit.h"
#include "FrontTexts.h"
#include "UnitsTable.h"
#include "PortToOpen.h"
#include "UnitProcess.h"
#include "UnitReportLine.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int WaitSliceMs = 50;

bool ChoosePorts(const std::vector<std::string>& names, std::vector<TPortToOpen>& ports)
{
    for (const std::string& name : names) {
        TPortToOpen port;
        if (!ChoosePort(name, port)) {
            std::fprintf(stderr, FrontTexts::BadPortFormat, name.c_str());
            return false;
        }
        for (const TPortToOpen& earlier : ports)
            if (earlier.DevicePath == port.DevicePath) {
                std::fprintf(stderr, FrontTexts::SamePortTwiceFormat, name.c_str());
                return false;
            }
        ports.push_back(port);
    }
    return true;
}

void TakeReport(const std::string& line, TUnitRow& unit, TUnitsTable& view, size_t index)
{
    const TUnitReportLine report = ParseUnitReportLine(line);
    switch (report.Kind) {
    case TUnitReportLine::TKind::Stage:
        unit.Caption = report.Caption;
        view.StageChanged(index);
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
        break;
    case TUnitReportLine::TKind::Other: break;
    }
}

void EndUnit(TUnitProcess& process, TUnitRow& unit, TUnitsTable& view, size_t index, bool cancelAsked)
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
}

// Until every session has ended: what they report, what they write to
// their errors, and a cancel passed on to each.
void RunSessions(std::vector<TUnitProcess>& processes, std::vector<TUnitRow>& units, TUnitsTable& view,
                 TCancelKeys& keys)
{
    bool cancelSent = false;
    for (;;) {
        if (cancelSent || keys.CancelAsked()) {
            for (const TUnitProcess& process : processes)
                PassCancel(process, !cancelSent);
            cancelSent = true;
        }
        std::vector<pollfd> watch;
        for (const TUnitProcess& process : processes)
            for (int fd : {process.Report, process.Errors})
                if (fd >= 0)
                    watch.push_back({fd, POLLIN, 0});
        if (watch.empty())
            return;
        watch.push_back({keys.KeysDescriptor(), POLLIN, 0});
        poll(watch.data(), watch.size(), WaitSliceMs);
        for (size_t i = 0; i < processes.size(); ++i) {
            TUnitProcess& process = processes[i];
            std::vector<std::string> lines;
            const auto ready = [&watch](int fd) {
                return fd >= 0 && std::any_of(watch.begin(), watch.end(),
                                              [fd](const pollfd& w) { return w.fd == fd && w.revents != 0; });
            };
            if (ready(process.Report))
                ReadLines(process.Report, process.ReportText, lines);
            for (const std::string& line : lines)
                TakeReport(line, units[i], view, i);
            lines.clear();
            if (ready(process.Errors))
                ReadLines(process.Errors, process.ErrorText, lines);
            for (const std::string& line : lines)
                view.Message(i, line);
            if (process.Pid > 0 && process.Report < 0 && process.Errors < 0)
                EndUnit(process, units[i], view, i, keys.CancelAsked());
        }
        view.Refresh();
    }
}

int Severity(int exitCode)
{
    static const int worstFirst[] = {ExitBadCommandLine, ExitNotARelease,   ExitNotPrepared, ExitUnitDied,
                                     ExitOutOfStep,      ExitPortLost,      ExitPortNotOpened, ExitCancelled};
    const auto at = std::find(std::begin(worstFirst), std::end(worstFirst), exitCode);
    return at == std::end(worstFirst) ? 0 : static_cast<int>(std::end(worstFirst) - at);
}

}  // namespace

int WorseExit(int one, int other) { return Severity(other) > Severity(one) ? other : one; }

int FlashSeveralUnits(const std::string& release, const std::vector<std::string>& ports, std::FILE* out, bool terminal)
{
    std::vector<TPortToOpen> choices;
    if (!ChoosePorts(ports, choices))
        return ExitBadCommandLine;
    TCancelKeys keys;
    std::vector<TUnitRow> units(ports.size());
    std::vector<TUnitProcess> processes(ports.size());
    for (size_t i = 0; i < ports.size(); ++i) {
        units[i].Port = choices[i].Name;
        if (!StartSession(release, ports[i], {}, processes[i])) {
            units[i].Ended = true;
            units[i].ExitCode = ExitUnitDied;
        }
    }
    TUnitsTable view(out, stderr, terminal, units);
    RunSessions(processes, units, view, keys);
    view.Table();
    int exitCode = ExitOk;
    for (const TUnitRow& unit : units)
        exitCode = WorseExit(exitCode, unit.ExitCode);
    return exitCode;
}
