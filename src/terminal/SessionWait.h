#pragma once

// How a session's real-time loop waits between its rounds. The unit's
// bytes bring their ticks at once, a tick a byte, however many wait; the
// keys and the signals that cancel end a wait at once as well. Without
// them nothing falls due more often than SessionIdleWait: the exchange's
// own waits are 250 ms, and the views redraw at most every 50 ms. So a
// session that waits for its unit wakes about 20 times a second, and one
// that programs about once a block.

#include "CancelKeys.h"
#include "MessageLoop.h"

#include <chrono>
#include <vector>

constexpr std::chrono::milliseconds SessionIdleWait{50};

// For the time of a session; the loop waits by default again after it.
class TSessionWait {
public:
    explicit TSessionWait(TCancelKeys& keys)
    {
        MessageLoop::SetRoundWait({SessionIdleWait, [&keys] {
                                       return std::vector<int>{keys.KeysDescriptor(), keys.WakeDescriptor()};
                                   }});
    }
    ~TSessionWait() { MessageLoop::SetRoundWait({}); }
    TSessionWait(const TSessionWait&) = delete;
    TSessionWait& operator=(const TSessionWait&) = delete;
};
