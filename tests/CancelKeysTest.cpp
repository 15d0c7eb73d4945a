// The cancel keys' wake-up descriptor: a wait that watches it ends when a
// signal comes, so it may sleep as long as it likes without missing a
// cancel; CancelAsked takes the wake-up, so the next wait sleeps again.
// Enter, pressed on the terminal or passed on by a station, and Esc.

#include "CancelKeys.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool Readable(int fd, int waitMs = 0)
{
    pollfd watch = {fd, POLLIN, 0};
    return poll(&watch, 1, waitMs) == 1 && (watch.revents & POLLIN) != 0;
}

// A child's exit code, or -1 when it did not exit (a signal ended it).
int ExitCode(pid_t child)
{
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs body in a child whose standard input is a terminal of its own, in
// its foreground; body types on it through `keyboard` and returns 0, or the
// number of the step that failed.
int OnATerminal(int (*body)(int keyboard))
{
    const pid_t child = fork();
    if (child != 0)
        return child < 0 ? -1 : ExitCode(child);
    const int keyboard = posix_openpt(O_RDWR | O_NOCTTY);
    if (keyboard < 0 || grantpt(keyboard) != 0 || unlockpt(keyboard) != 0 || setsid() < 0)
        _exit(100);
    const int terminal = open(ptsname(keyboard), O_RDWR);  // the session's controlling terminal
    if (terminal < 0 || dup2(terminal, STDIN_FILENO) < 0)
        _exit(101);
    _exit(body(keyboard));
}

// Types keys and waits until the terminal has them for the program.
bool Type(int keyboard, const char* keys)
{
    const ssize_t length = static_cast<ssize_t>(std::strlen(keys));
    return write(keyboard, keys, length) == length && Readable(STDIN_FILENO, 5000);
}

class CancelKeys : public ::testing::Test {
protected:
    // No terminal of the test runner's is made raw.
    void SetUp() override
    {
        SavedInput = dup(STDIN_FILENO);
        const int none = open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(none, 0);
        ASSERT_EQ(dup2(none, STDIN_FILENO), STDIN_FILENO);
        close(none);
    }

    void TearDown() override
    {
        dup2(SavedInput, STDIN_FILENO);
        close(SavedInput);
    }

    int SavedInput = -1;
};

TEST_F(CancelKeys, ASignalWakesTheWaitAndCancelAskedTakesTheWakeUp)
{
    TCancelKeys keys;
    const int wake = keys.WakeDescriptor();
    ASSERT_GE(wake, 0);
    EXPECT_FALSE(Readable(wake));

    raise(SIGCONT);  // back from a stop: a wake-up, no cancel
    EXPECT_TRUE(Readable(wake));
    EXPECT_FALSE(keys.CancelAsked());
    EXPECT_FALSE(Readable(wake));

    raise(SIGTERM);
    raise(SIGINT);
    EXPECT_TRUE(Readable(wake));
    EXPECT_TRUE(keys.CancelAsked());
    EXPECT_FALSE(Readable(wake));
    EXPECT_TRUE(keys.CancelAsked());
}

// A wake-up of one session's keys is not left behind for the next one.
TEST_F(CancelKeys, EachKeysHaveAWakeUpOfTheirOwn)
{
    {
        TCancelKeys first;
        raise(SIGCONT);
        EXPECT_TRUE(Readable(first.WakeDescriptor()));
    }
    TCancelKeys second;
    EXPECT_FALSE(Readable(second.WakeDescriptor()));
    EXPECT_FALSE(second.CancelAsked());
}

TEST_F(CancelKeys, AnEnterPassedOnWakesTheWaitAndCountsOnce)
{
    TCancelKeys keys;
    PassEnter(getpid());
    PassEnter(getpid());
    EXPECT_TRUE(Readable(keys.WakeDescriptor()));
    EXPECT_TRUE(keys.EnterPressed());
    EXPECT_FALSE(Readable(keys.WakeDescriptor()));
    EXPECT_FALSE(keys.EnterPressed());
    EXPECT_FALSE(keys.CancelAsked());
}

// A station passes Enter on to a session that may still be starting: held
// from before its start, the Enter waits for the session's keys instead
// of ending it.
TEST_F(CancelKeys, AnEnterPassedOnBeforeTheKeysExistWaitsForThem)
{
    int go[2];
    ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
    pid_t session;
    {
        const TEnterHeld held;
        session = fork();
        if (session == 0) {
            char byte;
            if (read(go[0], &byte, 1) != 1)
                _exit(2);
            TCancelKeys keys;
            _exit(keys.EnterPressed() ? 0 : 1);
        }
    }
    ASSERT_GT(session, 0);
    PassEnter(session);
    ASSERT_EQ(write(go[1], "", 1), 1);
    EXPECT_EQ(ExitCode(session), 0);
    close(go[0]);
    close(go[1]);
}

TEST_F(CancelKeys, EnterAndEscOnTheTerminal)
{
    const int failedStep = OnATerminal([](int keyboard) {
        TCancelKeys keys;
        if (!Type(keyboard, "\r") || !keys.EnterPressed() || keys.EnterPressed() || keys.CancelAsked())
            return 1;
        if (!Type(keyboard, "x") || keys.EnterPressed() || Readable(STDIN_FILENO))
            return 2;
        if (!Type(keyboard, "ab\r") || !keys.EnterPressed())
            return 3;
        // An arrow key starts with Esc: neither a cancel nor Enter.
        if (!Type(keyboard, "\x1b[A") || keys.CancelAsked() || keys.EnterPressed())
            return 4;
        // Esc read while looking for Enter still cancels.
        if (!Type(keyboard, "\x1b") || keys.EnterPressed() || !keys.CancelAsked())
            return 5;
        return 0;
    });
    EXPECT_EQ(failedStep, 0);
}

}  // namespace
