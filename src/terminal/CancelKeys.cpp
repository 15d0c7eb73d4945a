#include "CancelKeys.h"

#include <csignal>
#include <initializer_list>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr unsigned char EscapeKey = 0x1B;
volatile std::sig_atomic_t SignalCaught = 0;
volatile std::sig_atomic_t Continued = 0;  // back from a stop: the shell may have reset the terminal

extern "C" void NoteSignal(int) { SignalCaught = 1; }
extern "C" void NoteContinue(int) { Continued = 1; }

// Without SA_RESTART: a wait of the session ends when a signal comes.
void Handle(int signal, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

}  // namespace

TCancelKeys::TCancelKeys()
{
    SignalCaught = 0;
    Continued = 0;
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        Handle(signal, NoteSignal);
    Handle(SIGCONT, NoteContinue);
    Terminal_ = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &Saved_) == 0;
    if (Terminal_ && InForeground())
        MakeRaw();
    else
        Continued = Terminal_;  // started in the background: made raw once brought forward
}

TCancelKeys::~TCancelKeys()
{
    // From the background the terminal is the shell's, with its own settings.
    if (Raw_ && InForeground())
        tcsetattr(STDIN_FILENO, TCSANOW, &Saved_);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGCONT})
        Handle(signal, SIG_DFL);
}

bool TCancelKeys::CancelAsked()
{
    if (!Asked_)
        Asked_ = SignalCaught != 0 || EscapePressed();
    return Asked_;
}

int TCancelKeys::KeysDescriptor() const { return Terminal_ && InForeground() ? STDIN_FILENO : -1; }

bool TCancelKeys::InForeground() const { return tcgetpgrp(STDIN_FILENO) == getpgrp(); }

bool TCancelKeys::EscapePressed()
{
    if (KeysDescriptor() < 0)
        return false;
    if (Continued) {
        Continued = 0;
        MakeRaw();
    }
    // A terminal left in line mode would hold a read until Enter: read only
    // what is there.
    pollfd keysWaiting = {STDIN_FILENO, POLLIN, 0};
    if (poll(&keysWaiting, 1, 0) != 1 || (keysWaiting.revents & POLLIN) == 0)
        return false;
    unsigned char keys[16];
    const ssize_t count = read(STDIN_FILENO, keys, sizeof keys);
    // Esc alone; an arrow or function key also starts with it, followed
    // by the rest of its sequence in the same read.
    return count == 1 && keys[0] == EscapeKey;
}

void TCancelKeys::MakeRaw()
{
    termios keys = Saved_;
    keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);  // Ctrl-C still signals
    keys.c_cc[VMIN] = 0;
    keys.c_cc[VTIME] = 0;
    Raw_ = tcsetattr(STDIN_FILENO, TCSANOW, &keys) == 0 || Raw_;
}
