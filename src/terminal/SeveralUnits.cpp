#include "SeveralUnits.h"

#include "CancelKeys.h"
#include "FrontExit.h"
#include "FrontTexts.h"
#include "UnitsTable.h"
#include "PortToOpen.h"
#include "UnitReportLine.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int ReportFd = 3;  // where a unit's session finds its parent's pipe
constexpr int WaitSliceMs = 50;
constexpr int DescriptorsAbove = 10;  // a child's pipe ends, away from the numbers they go to

// A unit's session in its child process, and what it still has to say.
struct TUnitProcess {
    pid_t Pid = -1;
    int Report = -1;  // the parent's end of the report pipe
    int Errors = -1;  // the parent's end of the session's standard error
    std::string ReportText;  // what came and makes no whole line yet
    std::string ErrorText;
};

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

// In the child: the session's descriptors in place, and this program again
// with one port. Ends with the parent.
[[noreturn]] void ExecSession(const std::string& release, const std::string& port, int reportEnd, int errorEnd,
                              pid_t parent)
{
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
        _exit(ExitCancelled);
    const int none = open("/dev/null", O_RDWR | O_CLOEXEC);
    const int report = fcntl(reportEnd, F_DUPFD_CLOEXEC, DescriptorsAbove);
    const int errors = fcntl(errorEnd, F_DUPFD_CLOEXEC, DescriptorsAbove);
    if (none < 0 || report < 0 || errors < 0 || dup2(none, STDIN_FILENO) < 0 || dup2(none, STDOUT_FILENO) < 0 ||
        dup2(errors, STDERR_FILENO) < 0 || dup2(report, ReportFd) < 0)
        _exit(ExitUnitDied);
    const std::string fd = std::to_string(ReportFd);
    const char* argv[] = {"bootload-uploader", release.c_str(), "--port", port.c_str(), "--report-fd", fd.c_str(),
                          nullptr};
    execv("/proc/self/exe", const_cast<char* const*>(argv));
    _exit(ExitUnitDied);
}

bool StartSession(const std::string& release, const std::string& port, TUnitProcess& process)
{
    int report[2];
    int errors[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return false;
    if (pipe2(errors, O_CLOEXEC) != 0) {
        close(report[0]);
        close(report[1]);
        return false;
    }
    const pid_t parent = getpid();
    process.Pid = fork();
    if (process.Pid == 0)
        ExecSession(release, port, report[1], errors[1], parent);
    close(report[1]);
    close(errors[1]);
    process.Report = report[0];
    process.Errors = errors[0];
    if (process.Pid < 0) {
        close(report[0]);
        close(errors[0]);
        process.Report = process.Errors = -1;
    }
    return process.Pid > 0;
}

// The lines a pipe holds now; false at its end.
bool ReadLines(int& fd, std::string& pending, std::vector<std::string>& lines)
{
    char bytes[512];
    const ssize_t count = read(fd, bytes, sizeof bytes);
    if (count < 0 && (errno == EINTR || errno == EAGAIN))
        return true;
    if (count > 0)
        pending.append(bytes, static_cast<size_t>(count));
    size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
        lines.push_back(pending.substr(0, end));
        pending.erase(0, end + 1);
    }
    if (count > 0)
        return true;
    if (!pending.empty())
        lines.push_back(pending);  // the last words, without their line's end
    pending.clear();
    close(fd);
    fd = -1;
    return false;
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

// A session that a cancel's signal ended before it could take the signal
// as a cancel (still starting) sent nothing: cancelled, like the others.
int UnitExitCode(int status, bool cancelAsked)
{
    if (WIFSIGNALED(status) && cancelAsked &&
        (WTERMSIG(status) == SIGTERM || WTERMSIG(status) == SIGINT || WTERMSIG(status) == SIGHUP))
        return ExitCancelled;
    if (!WIFEXITED(status))
        return ExitUnitDied;
    switch (WEXITSTATUS(status)) {
    case ExitOk:
    case ExitNotPrepared:
    case ExitBadCommandLine:
    case ExitPortNotOpened:
    case ExitNotARelease:
    case ExitPortLost:
    case ExitOutOfStep:
    case ExitCancelled: return WEXITSTATUS(status);
    default: return ExitUnitDied;  // exec failed, or no code of this program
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

// A stopped session (SIGSTOP or SIGTSTP sent to it alone) takes no signal
// until it runs again, and the table would wait for it as long: it is
// continued, and then takes the cancel. One stopped after it took the
// cancel is continued to its end as well.
void PassCancel(const TUnitProcess& process, bool justAsked)
{
    if (process.Pid <= 0)
        return;
    if (justAsked) {
        kill(process.Pid, SIGTERM);
        kill(process.Pid, SIGCONT);
        return;
    }
    siginfo_t stopped = {};
    if (waitid(P_PID, static_cast<id_t>(process.Pid), &stopped, WSTOPPED | WNOHANG | WNOWAIT) == 0 &&
        stopped.si_pid == process.Pid)
        kill(process.Pid, SIGCONT);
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
        if (!StartSession(release, ports[i], processes[i])) {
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
