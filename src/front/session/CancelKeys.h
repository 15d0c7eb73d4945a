#pragma once

// The keys of a session or a station at a terminal, read one at a time
// without echo. Esc and Ctrl-C (or a hang-up or termination signal)
// cancel; Enter starts the next unit's session at once where one waits for
// a bootloader's announce (AnnounceGate.h). A station's sessions have no
// terminal: the station passes Enter on to them as a signal, which their
// keys take as Enter pressed. The terminal is only touched while this
// program is in its foreground, and is never waited on; its settings come
// back when this ends. A wait may watch the keys and a descriptor that the
// signals wake, and so sleep as long as it likes without missing a key.

#include <signal.h>
#include <sys/types.h>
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
    // True when Enter was pressed, or passed on, since it last looked
    // (presses in between count once); reads the keys waiting as well.
    bool EnterPressed();
    // The descriptor a wait may watch for a key; -1 when no key can come.
    int KeysDescriptor() const;
    // Has input once a signal came (a cancel, Enter passed on, or a
    // continue after a stop) until CancelAsked or EnterPressed looks; -1
    // when it could not be made.
    int WakeDescriptor() const { return WakeRead_; }

private:
    bool InForeground() const;
    void ReadKeys();
    void MakeRaw();
    void TakeWakeUps();

    bool Terminal_ = false;  // the input is a terminal whose settings were read
    bool Raw_ = false;       // the settings were changed and are to come back
    bool Asked_ = false;
    bool Enter_ = false;  // read from the terminal, not yet looked at
    termios Saved_ = {};
    int WakeRead_ = -1;
    int WakeWrite_ = -1;
};

// Passes Enter on to a station's session waiting at its gate.
void PassEnter(pid_t session);

// Held around starting a session: the session starts with Enter's signal
// held back, so that one passed on before its keys exist waits for them
// instead of ending it.
class TEnterHeld {
public:
    TEnterHeld();
    ~TEnterHeld();
    TEnterHeld(const TEnterHeld&) = delete;
    TEnterHeld& operator=(const TEnterHeld&) = delete;

private:
    sigset_t Saved_ = {};
};
