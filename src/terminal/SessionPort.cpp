/*
 * Ties the port's setup to the object's life: the constructor opens and applies it, the destructor
 * undoes it.
 */
#include "SessionPort.h"

#include "SerialPortDescriptor.h"
#include "SessionPortSetup.h"

TSessionPort::TSessionPort(const std::string& devicePath)
{
    Handle_ = SerialPort::Open(devicePath.c_str());
    if (Handle_ == InvalidComHandle)
        return;
    TCommTimeouts applied = {};
    SessionPortSetup::Apply(Handle_, applied, Saved_);
    LowLatency_.Ask(SerialPort::Descriptor(Handle_));
}

TSessionPort::~TSessionPort()
{
    if (Handle_ == InvalidComHandle)
        return;
    // Comes before Close, which gives up the handle.
    LowLatency_.Restore();
    SessionPortSetup::Close(Handle_, Saved_);
}
