#include "UnitProcess.h"

#include "CommandLine.h"
#include "ExitCodes.h"
#include "FrontExit.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// In the child: the session's descriptors in place, and this program again
// with one port. Ends with the parent.
namespace {

constexpr int ReportFd = 3;  // where a unit's session finds its parent's pipe
constexpr int DescriptorsAbove = 10;  // a child's pipe ends, away from the numbers they go to

// This process's environment, and the mark that lets the child take the
// internal options; built before the fork, where the child may not allocate.
std::vector<std::string> SessionEnvironment()
{
    const std::string mark = std::string(UnitSessionVariable) + "=";
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable)
        if (std::strncmp(*variable, mark.c_str(), mark.size()) != 0)
            environment.emplace_back(*variable);
    environment.push_back(mark + UnitSessionValue);
    return environment;
}

[[noreturn]] void ExecSession(const std::vector<const char*>& argv, const std::vector<const char*>& environment,
                              int reportEnd, int errorEnd, pid_t parent)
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
    execve("/proc/self/exe", const_cast<char* const*>(argv.data()), const_cast<char* const*>(environment.data()));
    _exit(ExitUnitDied);
}

// Null-terminated pointers into the strings, for exec.
std::vector<const char*> Pointers(const std::vector<std::string>& strings)
{
    std::vector<const char*> pointers;
    for (const std::string& text : strings)
        pointers.push_back(text.c_str());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

bool StartSession(const std::string& release, const std::string& port, const std::vector<std::string>& extra,
                  TUnitProcess& process)
{
    std::vector<std::string> args = {"bootload-uploader", release, "--port", port, "--report-fd",
                                     std::to_string(ReportFd)};
    args.insert(args.end(), extra.begin(), extra.end());
    const std::vector<std::string> environment = SessionEnvironment();
    const std::vector<const char*> argv = Pointers(args);
    const std::vector<const char*> envp = Pointers(environment);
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
        ExecSession(argv, envp, report[1], errors[1], parent);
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

// A session that a cancel's signal ended before it could take the signal
// as a cancel (still starting) sent nothing: cancelled, like the others.
int UnitExitCode(int status, bool cancelAsked)
{
    if (WIFSIGNALED(status) && cancelAsked &&
        (WTERMSIG(status) == SIGTERM || WTERMSIG(status) == SIGINT || WTERMSIG(status) == SIGHUP))
        return ExitCancelled;
    if (!WIFEXITED(status))
        return ExitUnitDied;
    // Exec failed, or no code of this program's; a session never ends as died itself.
    const int code = WEXITSTATUS(status);
    return FindExit(code) != nullptr && code != ExitUnitDied ? code : ExitUnitDied;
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

