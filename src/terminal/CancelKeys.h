#pragma once

// What cancels a session from a terminal: Esc, read from the terminal one
// key at a time without echo, and Ctrl-C (or a hang-up or termination
// signal). The terminal is only touched while this program is in its
// foreground, and is never waited on; its settings come back when this ends.
// A wait may watch the keys and a descriptor that the signals wake, and so
// sleep as long as it likes without missing a cancel.

#include <termios.h>

class TCancelKeys {
public:
    TCancelKeys();
    ~TCancelKeys();
    TCancelKeys(const TCancelKeys&) = delete;
    TCancelKeys& operator=(const TCancelKeys&) = delete;

    // True once the user asked to cancel, and from then on; reads the keys
    // waiting, and takes the signals' wake-ups, without blocking.
    bool CancelAsked();
    // The descriptor a wait may watch for a key; -1 when no key can come.
    int KeysDescriptor() const;
    // Has input once a signal came (a cancel, or a continue after a stop)
    // until CancelAsked looks; -1 when it could not be made.
    int WakeDescriptor() const { return WakeRead_; }

private:
    bool InForeground() const;
    bool EscapePressed();
    void MakeRaw();
    void TakeWakeUps();

    bool Terminal_ = false;  // the input is a terminal whose settings were read
    bool Raw_ = false;       // the settings were changed and are to come back
    bool Asked_ = false;
    termios Saved_ = {};
    int WakeRead_ = -1;
    int WakeWrite_ = -1;
};
