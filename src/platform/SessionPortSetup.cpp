/*
 * Configures an open port for a session and later restores its time-outs and closes it; the caller
 * carries the saved time-outs from Apply to Close.
 */
#include "SessionPortSetup.h"

#include "SessionLine.h"

namespace SessionPortSetup {

void Apply(TComHandle port, TCommTimeouts& applied, TCommTimeouts& saved)
{
    // Must precede SetTimeouts, or Close would restore the session's values instead of the port's
    // own.
    Comm::GetTimeouts(port, saved);
    applied = {};
    applied.ReadTotalTimeoutConstant = SessionReadTimeoutMs;
    Comm::SetTimeouts(port, applied);
    Comm::SetLine(port, SessionLineDefinition);
    Comm::SetEventChar(port, SessionEventChar);
    Comm::SetupQueues(port, SessionInputQueueSize, SessionOutputQueueSize);
    Comm::SetEventMask(port, Comm::EventTxEmpty | Comm::EventRxFlag);
}

void Close(TComHandle port, const TCommTimeouts& saved)
{
    Comm::PurgeInput(port);
    Comm::SetTimeouts(port, saved);
    Comm::Close(port);
}

}  // namespace SessionPortSetup
