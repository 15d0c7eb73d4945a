#include "SessionPort.h"

#include "SessionLine.h"

TSessionPort::TSessionPort(const std::string& devicePath)
{
    Handle_ = Com::Open(devicePath.c_str());
    if (Handle_ == InvalidComHandle)
        return;
    Com::GetTimeouts(Handle_, Saved_);
    TCommTimeouts timeouts = {};
    timeouts.ReadTotalTimeoutConstant = SessionReadTimeoutMs;
    Com::SetTimeouts(Handle_, timeouts);
    Com::SetLine(Handle_, SessionLineDefinition);
    Com::SetupQueues(Handle_, SessionInputQueueSize, SessionOutputQueueSize);
    Com::SetEventMaskTxEmpty(Handle_);
}

TSessionPort::~TSessionPort()
{
    if (Handle_ == InvalidComHandle)
        return;
    Com::PurgeInput(Handle_);
    Com::SetTimeouts(Handle_, Saved_);
    Com::Close(Handle_);
}
