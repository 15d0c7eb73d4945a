#pragma once

#include <cstdint>
#include <vector>

// A window rectangle in screen pixels; Right and Bottom lie just outside the
// window. The fields are 64 bits wide so that a position read from a
// hand-edited settings file plus the window size cannot overflow.
struct TRect {
    int64_t Left;
    int64_t Top;
    int64_t Right;
    int64_t Bottom;
};

// The whole area of one monitor, taskbar included.
struct TMonitorBounds {
    int32_t Left;
    int32_t Top;
    int32_t Width;
    int32_t Height;
};

// Moves R onto the monitor it overhangs least, then shrinks it to fit.
// A rectangle wholly on a monitor stays as it is; with no monitor at all,
// nothing changes.
void FitToMonitor(TRect& r, const std::vector<TMonitorBounds>& monitors);
