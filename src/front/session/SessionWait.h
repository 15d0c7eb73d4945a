#pragma once

// How a session on a terminal waits between its ticks. The unit's bytes
// bring their ticks at once, a tick a byte, however many wait; the keys
// and the signals that cancel end a wait at once as well. Without them
// nothing falls due more often than SessionIdleWait: the exchange's own
// shortest waits are 50 ms, and the views redraw at most every 50 ms. So a
// session that waits for its unit wakes about 20 times a second, and one
// that programs about once a block.

#include "CancelKeys.h"

#include <chrono>

constexpr std::chrono::milliseconds SessionIdleWait{50};

// Returns once the line's descriptor has input (or a hang-up), a key or a
// signal came, or SessionIdleWait passed.
void WaitForSessionInput(int lineFd, const TCancelKeys& keys);
