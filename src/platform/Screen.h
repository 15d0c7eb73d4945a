#pragma once

#include "WindowPlacement.h"

#include <vector>

// The screen's monitors, in the system's order, each as its whole area.
namespace Screen {
std::vector<TMonitorBounds> Monitors();
}  // namespace Screen
