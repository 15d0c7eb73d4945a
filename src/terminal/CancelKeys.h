#pragma once

// What cancels a session from a terminal: Esc, read from the terminal one
// key at a time without echo, and Ctrl-C (or a hang-up or termination
// signal). The terminal's settings come back when this ends.

#include <termios.h>

class TCancelKeys {
public:
    TCancelKeys();
    ~TCancelKeys();
    TCancelKeys(const TCancelKeys&) = delete;
    TCancelKeys& operator=(const TCancelKeys&) = delete;

    // True once the user asked to cancel; reads the keys waiting.
    bool CancelAsked();

private:
    bool RawTerminal_ = false;
    termios Saved_ = {};
};
