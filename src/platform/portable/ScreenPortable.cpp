// The monitors as a test sets them.

#include "Desktop.h"
#include "DesktopParts.h"
#include "Screen.h"

#include <utility>

namespace {

const std::vector<TMonitorBounds> OneMonitor{{0, 0, 1024, 768}};

std::vector<TMonitorBounds>& Monitors()
{
    // Allocated once and never deleted, so the list remains usable while other statics are
    // destroyed at exit.
    static std::vector<TMonitorBounds>& monitors = *new std::vector<TMonitorBounds>(OneMonitor);
    return monitors;
}

}  // namespace

void DesktopParts::ResetScreen() { Monitors() = OneMonitor; }

void Desktop::SetMonitors(std::vector<TMonitorBounds> monitors) { Monitors() = std::move(monitors); }

// The leading :: picks the file's own list; without it the function would call itself.
std::vector<TMonitorBounds> Screen::Monitors() { return ::Monitors(); }
