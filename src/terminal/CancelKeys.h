#pragma once

// What cancels a session from a terminal: Esc, read from the terminal one
// key at a time without echo, and Ctrl-C (or a hang-up or termination
// signal). The terminal is only touched while this program is in its
// foreground, and is never waited on; its settings come back when this ends.

#include <termios.h>

class TCancelKeys {
public:
    TCancelKeys();
    ~TCancelKeys();
    TCancelKeys(const TCancelKeys&) = delete;
    TCancelKeys& operator=(const TCancelKeys&) = delete;

    // True once the user asked to cancel, and from then on; reads the keys
    // waiting, without blocking.
    bool CancelAsked();
    // The descriptor a wait may watch for a key; -1 when no key can come.
    int KeysDescriptor() const;

private:
    bool InForeground() const;
    bool EscapePressed();
    void MakeRaw();

    bool Terminal_ = false;  // the input is a terminal whose settings were read
    bool Raw_ = false;       // the settings were changed and are to come back
    bool Asked_ = false;
    termios Saved_ = {};
};
