#pragma once

// The serial driver's low-latency flag for the session's port. A USB serial
// adapter holds received bytes until its latency timer runs out (16 ms by
// default), and every one-byte 'N' would wait that long; the common
// adapters' drivers turn the flag into a 1 ms timer. A port without the
// flag (a pty, a plain UART) is left as it is, silently.
class TLowLatency {
public:
    TLowLatency() = default;
    ~TLowLatency() { Restore(); }
    TLowLatency(const TLowLatency&) = delete;
    TLowLatency& operator=(const TLowLatency&) = delete;

    // Sets the flag on the port's descriptor; false when the port has none.
    bool Ask(int fd);
    // Clears the flag again if Ask set it.
    void Restore();

private:
    int Fd_ = -1;  // the port whose flag Ask set, or -1
};
