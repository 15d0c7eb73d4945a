// What one move of the upload window's progress bar costs under Wine: a
// plain Win32 window with the bar as the upload window has it (420 x 32,
// range 0 to 100, common controls 6 by the exe's manifest), each position
// from 1 to 99 set as the session sets it, and the call timed. The same bar
// is then timed with its visual style switched off, to show what the
// prefix's theme draws.
//   BarRepaintCost.exe

#include <windows.h>
#include <commctrl.h>
#include <uxtheme.h>

#include <cstdio>

namespace {

constexpr int Moves = 99;

double NowMs()
{
    LARGE_INTEGER frequency, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

void Pump()
{
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

// The mean of a position's SendMessage, with the bar painted in full first.
double MeanMoveMs(HWND window, bool styled)
{
    HWND bar = CreateWindowExA(0, PROGRESS_CLASSA, "", WS_CHILD | WS_VISIBLE, 8, 16, 420, 32, window, nullptr,
                               GetModuleHandleA(nullptr), nullptr);
    if (!styled)
        SetWindowTheme(bar, L" ", L" ");
    SendMessageA(bar, PBM_SETRANGE32, 0, 100);
    UpdateWindow(bar);
    Pump();
    double spent = 0;
    for (int position = 1; position <= Moves; ++position) {
        const double start = NowMs();
        SendMessageA(bar, PBM_SETPOS, position, 0);
        spent += NowMs() - start;
        Pump();
    }
    DestroyWindow(bar);
    return spent / Moves;
}

}  // namespace

int main()
{
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    HWND window = CreateWindowExA(0, "STATIC", "bar", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 460, 120, nullptr,
                                  nullptr, GetModuleHandleA(nullptr), nullptr);
    if (window == nullptr) {
        std::printf("no window\n");
        return 1;
    }
    Pump();
    const double styled = MeanMoveMs(window, true);
    const double plain = MeanMoveMs(window, false);
    std::printf("the upload bar's move (PBM_SETPOS, 420 x 32), ms each over %d moves: "
                "with its visual style %.3f, without %.3f (theme active: %s)\n",
                Moves, styled, plain, IsThemeActive() ? "yes" : "no");
    DestroyWindow(window);
    return 0;
}
