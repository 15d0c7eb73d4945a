#include "CancelKeys.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr unsigned char EscapeKey = 0x1B;
constexpr int EnterSignal = SIGUSR1;  // Enter, passed on from a station to its sessions
volatile std::sig_atomic_t SignalCaught = 0;
volatile std::sig_atomic_t EnterPassedOn = 0;
volatile std::sig_atomic_t Continued = 0;  // back from a stop: the shell may have reset the terminal
volatile std::sig_atomic_t WokenUp = 0;     // a byte may wait in the wake-up pipe
int WakeUpEnd = -1;  // the pipe's end the handlers write to; set while they are installed

// One byte is enough to end a wait; a full pipe already ends it.
void WakeUp()
{
    const int saved = errno;
    if (WakeUpEnd >= 0 && write(WakeUpEnd, "", 1) < 0) {
    }
    WokenUp = 1;
    errno = saved;
}

extern "C" void NoteSignal(int)
{
    SignalCaught = 1;
    WakeUp();
}

extern "C" void NoteEnter(int)
{
    EnterPassedOn = 1;
    WakeUp();
}

extern "C" void NoteContinue(int)
{
    Continued = 1;
    WakeUp();
}

// Without SA_RESTART: a wait of the session ends when a signal comes.
void Handle(int signal, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

sigset_t EnterSignalOnly()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, EnterSignal);
    return signals;
}

}  // namespace

TCancelKeys::TCancelKeys()
{
    SignalCaught = 0;
    Continued = 0;
    EnterPassedOn = 0;
    int wakeUp[2];
    if (pipe2(wakeUp, O_CLOEXEC | O_NONBLOCK) == 0) {
        WakeRead_ = wakeUp[0];
        WakeWrite_ = wakeUp[1];
    }
    WakeUpEnd = WakeWrite_;
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        Handle(signal, NoteSignal);
    Handle(SIGCONT, NoteContinue);
    Handle(EnterSignal, NoteEnter);
    // An Enter passed on while this session started was held for these keys (TEnterHeld).
    const sigset_t enter = EnterSignalOnly();
    sigprocmask(SIG_UNBLOCK, &enter, nullptr);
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
    Handle(EnterSignal, SIG_IGN);  // an Enter passed on too late must not end the process
    WakeUpEnd = -1;
    for (int fd : {WakeRead_, WakeWrite_})
        if (fd >= 0)
            close(fd);
}

// The keys are read even once cancelled: a key left waiting would end
// every wait at once.
bool TCancelKeys::CancelAsked()
{
    TakeWakeUps();
    ReadKeys();
    Asked_ = Asked_ || SignalCaught != 0;
    return Asked_;
}

bool TCancelKeys::EnterPressed()
{
    TakeWakeUps();
    ReadKeys();
    const bool passedOn = EnterPassedOn != 0;
    EnterPassedOn = 0;
    const bool pressed = Enter_ || passedOn;
    Enter_ = false;
    return pressed;
}

// Before the signals' own flags are looked at: one that comes after them
// leaves its byte for the next wait.
void TCancelKeys::TakeWakeUps()
{
    if (WokenUp == 0 || WakeRead_ < 0)
        return;
    WokenUp = 0;
    char bytes[64];
    while (read(WakeRead_, bytes, sizeof bytes) > 0) {
    }
}

int TCancelKeys::KeysDescriptor() const { return Terminal_ && InForeground() ? STDIN_FILENO : -1; }

bool TCancelKeys::InForeground() const { return tcgetpgrp(STDIN_FILENO) == getpgrp(); }

void TCancelKeys::ReadKeys()
{
    if (KeysDescriptor() < 0)
        return;
    if (Continued) {
        Continued = 0;
        MakeRaw();
    }
    // A terminal left in line mode would hold a read until Enter: read only
    // what is there.
    pollfd keysWaiting = {STDIN_FILENO, POLLIN, 0};
    if (poll(&keysWaiting, 1, 0) != 1 || (keysWaiting.revents & POLLIN) == 0)
        return;
    unsigned char keys[16];
    const ssize_t count = read(STDIN_FILENO, keys, sizeof keys);
    if (count <= 0)
        return;
    // Esc alone; an arrow or function key also starts with it, followed
    // by the rest of its sequence in the same read.
    if (keys[0] == EscapeKey) {
        Asked_ = Asked_ || count == 1;
        return;
    }
    // Enter, perhaps behind keys typed ahead: the terminal sends CR, which
    // its settings may turn into NL.
    Enter_ = Enter_ || std::any_of(keys, keys + count, [](unsigned char key) { return key == '\r' || key == '\n'; });
}

void TCancelKeys::MakeRaw()
{
    termios keys = Saved_;
    keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);  // Ctrl-C still signals
    keys.c_cc[VMIN] = 0;
    keys.c_cc[VTIME] = 0;
    Raw_ = tcsetattr(STDIN_FILENO, TCSANOW, &keys) == 0 || Raw_;
}

void PassEnter(pid_t session) { kill(session, EnterSignal); }

TEnterHeld::TEnterHeld()
{
    const sigset_t enter = EnterSignalOnly();
    sigprocmask(SIG_BLOCK, &enter, &Saved_);
}

TEnterHeld::~TEnterHeld() { sigprocmask(SIG_SETMASK, &Saved_, nullptr); }
