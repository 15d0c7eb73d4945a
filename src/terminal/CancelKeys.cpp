#include "CancelKeys.h"

#include <csignal>
#include <initializer_list>
#include <unistd.h>

namespace {

constexpr unsigned char EscapeKey = 0x1B;
volatile std::sig_atomic_t SignalCaught = 0;

extern "C" void NoteSignal(int) { SignalCaught = 1; }

}  // namespace

TCancelKeys::TCancelKeys()
{
    SignalCaught = 0;
    struct sigaction action = {};
    action.sa_handler = NoteSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);

    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &Saved_) == 0) {
        termios keys = Saved_;
        keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);  // Ctrl-C still signals
        keys.c_cc[VMIN] = 0;
        keys.c_cc[VTIME] = 0;
        RawTerminal_ = tcsetattr(STDIN_FILENO, TCSANOW, &keys) == 0;
    }
}

TCancelKeys::~TCancelKeys()
{
    if (RawTerminal_)
        tcsetattr(STDIN_FILENO, TCSANOW, &Saved_);
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
}

bool TCancelKeys::CancelAsked()
{
    if (RawTerminal_) {
        unsigned char keys[16];
        const ssize_t count = read(STDIN_FILENO, keys, sizeof keys);
        // Esc alone; an arrow or function key also starts with it, followed
        // by the rest of its sequence in the same read.
        if (count == 1 && keys[0] == EscapeKey)
            return true;
    }
    return SignalCaught != 0;
}
