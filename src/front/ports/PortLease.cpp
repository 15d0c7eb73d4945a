#include "PortLease.h"

#include "CommDescriptor.h"
#include "SessionPortSetup.h"

#include <cerrno>

TPortLease::TPortLease(const std::string& devicePath)
{
    Handle_ = Comm::Open(devicePath.c_str());
    if (Handle_ == InvalidComHandle) {
        OpenError_ = errno;
        return;
    }
    TCommTimeouts applied = {};
    SessionPortSetup::Apply(Handle_, applied, Saved_);
    LowLatency_.Ask(Comm::Descriptor(Handle_));
}

TPortLease::~TPortLease()
{
    if (Handle_ == InvalidComHandle)
        return;
    LowLatency_.Restore();
    SessionPortSetup::Close(Handle_, Saved_);
}
