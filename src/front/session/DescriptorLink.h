#pragma once

// bootload-uploader's link to the device: the upload window's operations on
// the open serial device's descriptor, with what the window does not look
// at recorded here.
// A write that fails, a line that hangs up and a write given up for a cancel
// are kept as the port's fault; from then on nothing more is written or read.
// Writes wait for room without ever blocking, and give way to a cancel.

#include "DeviceLink.h"
#include "CancelKeys.h"

#include <cstddef>

enum class TLineFault {
    None,
    Lost,         // the device went away: hang-up, EIO, ENXIO
    Failed,       // a read, a write or the drain failed for another reason
    Cancelled,    // the user cancelled while a write or the drain waited
};

class TDescriptorLink : public TDeviceLink {
public:
    // Borrows the open device's descriptor and the keys for the time of one session.
    TDescriptorLink(int fd, TCancelKeys& keys);
    ~TDescriptorLink() override;
    TDescriptorLink(const TDescriptorLink&) = delete;
    TDescriptorLink& operator=(const TDescriptorLink&) = delete;

    int32_t InputCount() override;
    bool ReadByte(uint8_t& byte) override;
    void WriteByte(uint8_t byte) override;
    void WriteFrame(const TBlockFrame& frame) override;

    // Waits until everything written has left the port; false on a fault.
    bool Drain();
    // Drops what was written and has not left yet.
    void DropOutput();

    TLineFault Fault() const { return Fault_; }
    int FaultError() const { return FaultError_; }  // errno of a failure

private:
    void Write(const uint8_t* bytes, size_t count);
    void WaitWritable();
    bool Usable();
    bool CheckHangUp(short revents);
    void PortError(int error);

    int Fd_;
    int SavedFlags_;
    TCancelKeys& Keys_;
    TLineFault Fault_ = TLineFault::None;
    int FaultError_ = 0;
    bool OutputLeft_ = true;  // the port's queue was empty after the last write
};
