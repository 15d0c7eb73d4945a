// The cancel keys' wake-up descriptor: a wait that watches it ends when a
// signal comes, so it may sleep as long as it likes without missing a
// cancel; CancelAsked takes the wake-up, so the next wait sleeps again.

#include "CancelKeys.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

bool Readable(int fd)
{
    pollfd watch = {fd, POLLIN, 0};
    return poll(&watch, 1, 0) == 1 && (watch.revents & POLLIN) != 0;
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

}  // namespace
