#include "SessionPortSetup.h"

#include "SessionLine.h"

namespace SessionPortSetup {

void Apply(TComHandle port, TCommTimeouts& applied, TCommTimeouts& saved)
{
    SerialPort::GetTimeouts(port, saved);
    applied = {};
    applied.ReadTotalTimeoutConstant = SessionReadTimeoutMs;
    SerialPort::SetTimeouts(port, applied);
    SerialPort::SetLine(port, SessionLineDefinition);
    SerialPort::SetEventChar(port, SessionEventChar);
    SerialPort::SetupQueues(port, SessionInputQueueSize, SessionOutputQueueSize);
    SerialPort::SetEventMask(port, SerialPort::EventTxEmpty | SerialPort::EventRxFlag);
}

void Close(TComHandle port, const TCommTimeouts& saved)
{
    SerialPort::PurgeInput(port);
    SerialPort::SetTimeouts(port, saved);
    SerialPort::Close(port);
}

}  // namespace SessionPortSetup
