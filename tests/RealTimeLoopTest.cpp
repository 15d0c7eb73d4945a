// The portable side's real-time message loop: ticks at their intervals, and
// at once when a watched descriptor (an open serial port) has input; with
// an idle wait, no more often than that without input, and a round's wait
// that ends at once for a wake-up descriptor.

#include "Desktop.h"
#include "Dialogs.h"
#include "MessageLoop.h"
#include "Forms.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

class RealTimeLoop : public ::testing::Test {
protected:
    void SetUp() override
    {
        Desktop::Reset();
        Application->Initialize();
        MessageLoop::SetRealTime(true);
        ASSERT_EQ(pipe2(Pipe, O_CLOEXEC | O_NONBLOCK), 0);
        Timer = Window.Make<TTimer>();
    }

    void TearDown() override
    {
        MessageLoop::UnwatchInput(Pipe[0]);
        close(Pipe[0]);
        if (Pipe[1] >= 0)
            close(Pipe[1]);
        MessageLoop::SetScript(nullptr);
        MessageLoop::SetRealTime(false);
        MessageLoop::SetRoundWait({});
    }

    // Runs the window modally until a tick closes it or the script has run
    // its rounds (rounds last at most a millisecond each).
    void RunFor(int rounds, const std::function<void(int)>& round)
    {
        int count = 0;
        MessageLoop::SetScript([&] {
            round(++count);
            if (count >= rounds)
                Window.Close();
        });
        Window.ShowModal();
    }

    int Pipe[2] = {-1, -1};
    TForm Window{nullptr};
    TTimer* Timer = nullptr;
    int Ticks = 0;
};

// The timer's own interval is far away: only the input can bring the tick.
TEST_F(RealTimeLoop, InputOnAWatchedDescriptorBringsATickAtOnce)
{
    Timer->SetInterval(600000);
    char taken = 0;
    Timer->OnTimer = [&](TObject*) {
        ++Ticks;
        if (read(Pipe[0], &taken, 1) == 1)
            Window.Close();
    };
    MessageLoop::WatchInput(Pipe[0]);
    RunFor(5000, [&](int round) {
        if (round == 3) {
            ASSERT_EQ(write(Pipe[1], "N", 1), 1);
        }
    });
    EXPECT_EQ(taken, 'N');
    EXPECT_EQ(Ticks, 1);
}

TEST_F(RealTimeLoop, WithoutInputTicksComeAtTheirInterval)
{
    Timer->SetInterval(1);
    Timer->OnTimer = [&](TObject*) {
        if (++Ticks == 20)
            Window.Close();
    };
    MessageLoop::WatchInput(Pipe[0]);
    RunFor(100000, [](int) {});
    EXPECT_EQ(Ticks, 20);
}

// A line whose other end is gone reports a hang-up, never input: no tick
// comes for it.
TEST_F(RealTimeLoop, AHangUpIsNoInput)
{
    Timer->SetInterval(600000);
    Timer->OnTimer = [&](TObject*) { ++Ticks; };
    close(Pipe[1]);
    Pipe[1] = -1;
    MessageLoop::WatchInput(Pipe[0]);
    RunFor(30, [](int) {});
    EXPECT_EQ(Ticks, 0);
}

// However long the idle wait, bytes that wait bring a tick each, one
// round after the other.
TEST_F(RealTimeLoop, WithAnIdleWaitEachWaitingByteBringsItsTickAtOnce)
{
    MessageLoop::SetRoundWait({std::chrono::seconds(1), nullptr});
    Timer->SetInterval(600000);
    std::string taken;
    std::vector<int64_t> rounds;
    Timer->OnTimer = [&](TObject*) {
        char byte = 0;
        if (read(Pipe[0], &byte, 1) == 1)
            taken += byte;
        rounds.push_back(MessageLoop::Rounds());
        if (taken.size() == 3)
            Window.Close();
    };
    MessageLoop::WatchInput(Pipe[0]);
    RunFor(20, [&](int round) {
        if (round == 1) {
            ASSERT_EQ(write(Pipe[1], "NXE", 3), 3);
        }
    });
    EXPECT_EQ(taken, "NXE");
    ASSERT_EQ(rounds.size(), 3u);
    EXPECT_EQ(rounds[1], rounds[0] + 1);
    EXPECT_EQ(rounds[2], rounds[1] + 1);
}

// A timer of 1 ms ticks a whole idle wait after its last tick ended, and
// the script runs in between.
TEST_F(RealTimeLoop, WithoutInputTicksComeNoMoreOftenThanTheIdleWait)
{
    using TClock = std::chrono::steady_clock;
    const auto idle = std::chrono::milliseconds(20);
    MessageLoop::SetRoundWait({idle, nullptr});
    Timer->SetInterval(1);
    std::vector<TClock::time_point> ticks;
    std::vector<int> scriptRunsAtTick;
    int scriptRuns = 0;
    Timer->OnTimer = [&](TObject*) {
        ticks.push_back(TClock::now());
        scriptRunsAtTick.push_back(scriptRuns);
        if (ticks.size() == 5)
            Window.Close();
    };
    MessageLoop::WatchInput(Pipe[0]);
    RunFor(1000, [&](int) { ++scriptRuns; });
    ASSERT_EQ(ticks.size(), 5u);
    for (size_t i = 1; i < ticks.size(); ++i) {
        EXPECT_GE(ticks[i] - ticks[i - 1], idle) << "tick " << i;
        EXPECT_GT(scriptRunsAtTick[i], scriptRunsAtTick[i - 1]) << "tick " << i;
    }
}

// Round 2 comes as soon as round 1 wrote to the wake-up descriptor, long
// before the timer's first tick two seconds on; -1 stands for none.
TEST_F(RealTimeLoop, AWakeUpDescriptorEndsTheWaitForTheScriptWithoutATick)
{
    int wake[2];
    ASSERT_EQ(pipe2(wake, O_CLOEXEC | O_NONBLOCK), 0);
    MessageLoop::SetRoundWait({std::chrono::seconds(2), [&wake] { return std::vector<int>{-1, wake[0]}; }});
    Timer->SetInterval(1);
    Timer->OnTimer = [&](TObject*) { ++Ticks; };
    char woken = 0;
    RunFor(2, [&](int round) {
        if (round == 1) {
            ASSERT_EQ(write(wake[1], "w", 1), 1);
        }
        if (round == 2) {
            ASSERT_EQ(read(wake[0], &woken, 1), 1);
        }
    });
    close(wake[0]);
    close(wake[1]);
    EXPECT_EQ(woken, 'w');
    EXPECT_EQ(Ticks, 0);
}

}  // namespace

// Nobody reads a box in real time: it brings no ticks of its own, where on
// the stepped loop it plays a box's rounds.
TEST_F(RealTimeLoop, AMessageBoxBringsNoTicks)
{
    Timer->OnTimer = [&](TObject*) { ++Ticks; };
    Desktop::SetMessageBoxesPrinted(false);
    Dialogs::ShowErrorBox("in real time");
    EXPECT_EQ(Ticks, 0);
    MessageLoop::SetRealTime(false);
    Dialogs::ShowErrorBox("stepped");
    EXPECT_EQ(Ticks, 2);
    EXPECT_EQ(Desktop::MessageBoxes().size(), 2u);
}
