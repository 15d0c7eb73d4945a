#include "LowLatency.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

bool TLowLatency::Ask(int fd)
{
    Restore();
    serial_struct serial = {};
    if (fd < 0 || ioctl(fd, TIOCGSERIAL, &serial) != 0)
        return false;
    if ((serial.flags & ASYNC_LOW_LATENCY) != 0)
        return true;
    serial.flags |= ASYNC_LOW_LATENCY;
    if (ioctl(fd, TIOCSSERIAL, &serial) != 0)
        return false;
    Fd_ = fd;
    return true;
}

void TLowLatency::Restore()
{
    if (Fd_ < 0)
        return;
    serial_struct serial = {};
    if (ioctl(Fd_, TIOCGSERIAL, &serial) == 0) {
        serial.flags &= ~ASYNC_LOW_LATENCY;
        ioctl(Fd_, TIOCSSERIAL, &serial);
    }
    Fd_ = -1;
}
