// How often a timer that asks for 1 ms really ticks, under the message loop
// the windows run on: the platform's TTimer side by side with a plain
// WM_TIMER, measured in one run. Prints ticks per second for both.

#include "Forms.h"
#include "Native.h"

#include <windows.h>

#include <cstdio>

namespace {

constexpr DWORD MeasureMs = 2000;

int CountPlatformTicks()
{
    int ticks = 0;
    TTimer timer(nullptr);
    timer.SetInterval(1);
    timer.OnTimer = [&](TObject*) { ++ticks; };
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < MeasureMs)
        Native::ProcessMessage();
    timer.SetEnabled(false);
    return ticks;
}

int CountWmTimerTicks()
{
    int ticks = 0;
    const UINT_PTR id = SetTimer(nullptr, 0, 1, nullptr);
    const DWORD start = GetTickCount();
    MSG msg;
    while (GetTickCount() - start < MeasureMs && GetMessageA(&msg, nullptr, 0, 0) > 0)
        if (msg.message == WM_TIMER)
            ++ticks;
    KillTimer(nullptr, id);
    return ticks;
}

}  // namespace

int main()
{
    const int platform = CountPlatformTicks();
    const int wmTimer = CountWmTimerTicks();
    const double seconds = MeasureMs / 1000.0;
    std::printf("TTimer (1 ms)     %7.1f ticks/s\n", platform / seconds);
    std::printf("WM_TIMER (1 ms)   %7.1f ticks/s\n", wmTimer / seconds);
    std::printf("ratio             %7.1f x\n", wmTimer > 0 ? static_cast<double>(platform) / wmTimer : 0.0);
    return 0;
}
