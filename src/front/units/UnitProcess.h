#pragma once

// A unit's session in a child process of its own: this program again, with
// one port and a pipe to report on (UnitReport.h), its errors on another.
// The parent that flashes several units at once and the station start
// them, read them and end them through here.

#include <string>
#include <sys/types.h>
#include <vector>

// A unit's session in its child process, and what it still has to say.
struct TUnitProcess {
    pid_t Pid = -1;
    int Report = -1;  // the parent's end of the report pipe
    int Errors = -1;  // the parent's end of the session's standard error
    std::string ReportText;  // what came and makes no whole line yet
    std::string ErrorText;
};

// Starts the session on port, with the extra arguments after the usual
// ones; false when it could not be started.
bool StartSession(const std::string& release, const std::string& port, const std::vector<std::string>& extra,
                  TUnitProcess& process);

// The lines a pipe holds now; false at its end, when it is closed.
bool ReadLines(int& fd, std::string& pending, std::vector<std::string>& lines);

// A session's exit code from its status: a code of this program's, or
// ExitUnitDied. A session that a cancel's signal ended counts as cancelled.
int UnitExitCode(int status, bool cancelAsked);

// Passes a cancel on to a session, continuing one that is stopped.
void PassCancel(const TUnitProcess& process, bool justAsked);
