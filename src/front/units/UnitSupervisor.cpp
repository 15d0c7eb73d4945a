#include "UnitSupervisor.h"

#include "ReportedSession.h"
#include "SessionArguments.h"
#include "UnitReportLine.h"

#include <algorithm>
#include <cerrno>
#include <sys/wait.h>

namespace {

bool Ready(int fd, const std::vector<pollfd>& watch)
{
    return fd >= 0 &&
           std::any_of(watch.begin(), watch.end(), [fd](const pollfd& w) { return w.fd == fd && w.revents != 0; });
}

}  // namespace

size_t TUnitSupervisor::Add(TUnitListener& listener)
{
    Units_.push_back({&listener, {}});
    return Units_.size() - 1;
}

bool TUnitSupervisor::Start(size_t unit, const std::string& port, bool afterUnit)
{
    Units_[unit].Process = {};
    return StartSession(Options_.Release, port, SessionArguments(Options_, afterUnit), Units_[unit].Process);
}

// Until both its pipes closed and it was reaped.
bool TUnitSupervisor::Running(size_t unit) const
{
    const TUnitProcess& process = Units_[unit].Process;
    return process.Pid > 0 || process.Report >= 0 || process.Errors >= 0;
}

bool TUnitSupervisor::AnyRunning() const
{
    for (size_t unit = 0; unit < Units_.size(); ++unit)
        if (Running(unit))
            return true;
    return false;
}

void TUnitSupervisor::Watch(std::vector<pollfd>& watch) const
{
    for (const TUnit& unit : Units_)
        for (int fd : {unit.Process.Report, unit.Process.Errors})
            if (fd >= 0)
                watch.push_back({fd, POLLIN, 0});
}

void TUnitSupervisor::Take(const std::vector<pollfd>& watch, bool cancelAsked)
{
    for (TUnit& unit : Units_)
        TakeUnit(unit, watch, cancelAsked);
}

// The report lines first: the row knows the blocks as they stand when the
// errors and the end are shown.
void TUnitSupervisor::TakeUnit(TUnit& unit, const std::vector<pollfd>& watch, bool cancelAsked)
{
    TUnitProcess& process = unit.Process;
    std::vector<std::string> lines;
    if (Ready(process.Report, watch))
        ReadLines(process.Report, process.ReportText, lines);
    for (const std::string& line : lines)
        TellObserver(ParseUnitReportLine(line), *unit.Listener);
    lines.clear();
    if (Ready(process.Errors, watch))
        ReadLines(process.Errors, process.ErrorText, lines);
    for (const std::string& line : lines)
        unit.Listener->ErrorLine(line);
    if (process.Pid <= 0 || process.Report >= 0 || process.Errors >= 0)
        return;
    int status = 0;
    while (waitpid(process.Pid, &status, 0) < 0 && errno == EINTR) {
    }
    process.Pid = -1;
    unit.Listener->Ended(UnitExitCode(status, cancelAsked || CancelSent_));
}

void TUnitSupervisor::Cancel()
{
    for (const TUnit& unit : Units_)
        PassCancel(unit.Process, !CancelSent_);
    CancelSent_ = true;
}
