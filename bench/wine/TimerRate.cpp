// How often a timer that asks for 1 ms really ticks, under the message loop
// the windows run on: the platform's TTimer side by side with a plain
// WM_TIMER, measured in one run. Prints ticks per second for both, and for
// TTimer how long a byte that arrives at a random moment waits for the next
// tick on average: E[I^2] / (2 E[I]) over the intervals I between ticks,
// half a millisecond for ticks exactly 1 ms apart.

#include "Forms.h"
#include "Native.h"

#include <windows.h>

#include <cstdio>

namespace {

constexpr DWORD MeasureMs = 2000;

struct TTickRun {
    int Ticks = 0;
    double MeanWaitMs = 0;  // from a random moment to the next tick
};

TTickRun CountPlatformTicks()
{
    TTickRun run;
    LARGE_INTEGER frequency, last = {};
    QueryPerformanceFrequency(&frequency);
    double sum = 0, sumOfSquares = 0;
    TTimer timer(nullptr);
    timer.SetInterval(1);
    timer.OnTimer = [&](TObject*) {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        if (run.Ticks++ > 0) {
            const double interval = (now.QuadPart - last.QuadPart) * 1000.0 / frequency.QuadPart;
            sum += interval;
            sumOfSquares += interval * interval;
        }
        last = now;
    };
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < MeasureMs)
        Native::ProcessMessage();
    timer.SetEnabled(false);
    run.MeanWaitMs = sum > 0 ? sumOfSquares / (2 * sum) : 0;
    return run;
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
    const TTickRun run = CountPlatformTicks();
    const int platform = run.Ticks;
    const int wmTimer = CountWmTimerTicks();
    const double seconds = MeasureMs / 1000.0;
    std::printf("TTimer (1 ms)     %7.1f ticks/s\n", platform / seconds);
    std::printf("TTimer: a byte waits for its tick %.3f ms on average\n", run.MeanWaitMs);
    std::printf("WM_TIMER (1 ms)   %7.1f ticks/s\n", wmTimer / seconds);
    std::printf("ratio             %7.1f x\n", wmTimer > 0 ? static_cast<double>(platform) / wmTimer : 0.0);
    return 0;
}
