// The portable side's real-time message loop: ticks at their intervals, and
// at once when a watched descriptor (an open serial port) has input.

#include "Desktop.h"
#include "Dialogs.h"
#include "MessageLoop.h"
#include "Forms.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <unistd.h>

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
