#pragma once

// The sessions of several units, each in a child process (UnitProcess.h),
// for several units at once and for the station: their arguments from the
// front's options, their report lines told to each unit's listener as the
// observer calls the session made (ReportedSession.h), the lines they
// write to their errors, their ends reaped, and a cancel passed on to all.

#include "CommandLine.h"
#include "UnitProcess.h"
#include "UploadObserver.h"

#include <deque>
#include <poll.h>
#include <string>
#include <vector>

// Who is told what one unit's session says.
class TUnitListener : public TUploadObserver {
public:
    virtual void ErrorLine(const std::string& text) = 0;  // a line it wrote to its errors
    virtual void Ended(int exitCode) = 0;  // reaped: as a session of its own would exit
};

class TUnitSupervisor {
public:
    explicit TUnitSupervisor(const TFrontOptions& options) : Options_(options) {}

    // A unit's place, its listener told from then on; returns its number.
    size_t Add(TUnitListener& listener);
    // Its next session on port; false when it could not be started.
    bool Start(size_t unit, const std::string& port, bool afterUnit);
    bool Running(size_t unit) const;
    pid_t Pid(size_t unit) const { return Units_[unit].Process.Pid; }
    bool AnyRunning() const;

    // Appends the pipes still open, for poll.
    void Watch(std::vector<pollfd>& watch) const;
    // What the pipes poll found ready hold, and the ends of sessions whose
    // pipes both closed. cancelAsked: a session a signal ended was cancelled.
    void Take(const std::vector<pollfd>& watch, bool cancelAsked);

    // Cancels every session; called again each round, it continues one
    // stopped after it took the cancel.
    void Cancel();
    bool CancelSent() const { return CancelSent_; }

private:
    struct TUnit {
        TUnitListener* Listener;
        TUnitProcess Process;
    };
    void TakeUnit(TUnit& unit, const std::vector<pollfd>& watch, bool cancelAsked);

    const TFrontOptions& Options_;
    std::deque<TUnit> Units_;
    bool CancelSent_ = false;
};
