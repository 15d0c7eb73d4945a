#include "SessionPort.h"

#include "SerialPortDescriptor.h"
#include "SessionLine.h"

TSessionPort::TSessionPort(const std::string& devicePath)
{
    Handle_ = SerialPort::Open(devicePath.c_str());
    if (Handle_ == InvalidComHandle)
        return;
    SerialPort::GetTimeouts(Handle_, Saved_);
    TCommTimeouts timeouts = {};
    timeouts.ReadTotalTimeoutConstant = SessionReadTimeoutMs;
    SerialPort::SetTimeouts(Handle_, timeouts);
    SerialPort::SetLine(Handle_, SessionLineDefinition);
    SerialPort::SetupQueues(Handle_, SessionInputQueueSize, SessionOutputQueueSize);
    SerialPort::SetEventMaskTxEmpty(Handle_);
    LowLatency_.Ask(SerialPort::Descriptor(Handle_));
}

TSessionPort::~TSessionPort()
{
    if (Handle_ == InvalidComHandle)
        return;
    LowLatency_.Restore();
    SerialPort::PurgeInput(Handle_);
    SerialPort::SetTimeouts(Handle_, Saved_);
    SerialPort::Close(Handle_);
}
