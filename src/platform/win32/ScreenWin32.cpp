/*
 * Collects the bounds of the desktop's monitors: the enumeration calls back once per monitor, and
 * the vector's address travels through the LPARAM.
 */
#include "Screen.h"

#include <windows.h>

namespace {

BOOL CALLBACK AddMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM list)
{
    MONITORINFO info{};
    info.cbSize = sizeof info;
    // A monitor whose query fails is left out, and the enumeration goes on.
    if (GetMonitorInfoA(monitor, &info)) {
        const RECT& r = info.rcMonitor;  // the whole monitor, not its work area
        reinterpret_cast<std::vector<TMonitorBounds>*>(list)->push_back(
            {r.left, r.top, r.right - r.left, r.bottom - r.top});
    }
    return TRUE;
}

}  // namespace

std::vector<TMonitorBounds> Screen::Monitors()
{
    std::vector<TMonitorBounds> monitors;
    EnumDisplayMonitors(nullptr, nullptr, AddMonitor, reinterpret_cast<LPARAM>(&monitors));
    return monitors;
}
