// The message loop and the timers.
//
// A timer asking for 1 ms must tick about a thousand times a second, which
// WM_TIMER cannot do (it is clamped to 10 ms or more). A multimedia timer
// can; its callback runs on a system thread and only posts a tick message to
// a hidden window, so the ticks are handled on the GUI thread, by whatever
// message loop runs there (a message box's included). At most one tick
// message per timer waits in the queue; it carries the ticks that fell due
// meanwhile, a few of which are caught up, so a late loop keeps the rate but
// a slow handler is never flooded.

#include "Native.h"
#include "Timing.h"
#include "Win32Shared.h"

#include <atomic>
#include <map>
#include <memory>
#include <mmsystem.h>

#ifndef TIME_KILL_SYNCHRONOUS
#define TIME_KILL_SYNCHRONOUS 0x0100
#endif

namespace {

constexpr UINT WM_APP_TICK = WM_APP + 1;
constexpr int MaxCatchUpTicks = 4;

struct TTickSource {
    int Id = 0;
    HWND Window = nullptr;
    TTimer* Timer = nullptr;
    UINT MultimediaId = 0;
    std::atomic<int> Due{0};
};

// Never destroyed: timers of forms that live to the end of the process stop
// during the exit's own clean-up, after this file's statics would be gone.
std::map<int, std::unique_ptr<TTickSource>>& TickSources()
{
    static auto& sources = *new std::map<int, std::unique_ptr<TTickSource>>;
    return sources;
}

LRESULT CALLBACK TickWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != WM_APP_TICK)
        return DefWindowProcA(hwnd, message, wParam, lParam);
    auto it = TickSources().find(static_cast<int>(wParam));
    if (it == TickSources().end())
        return 0;
    const int due = it->second->Due.exchange(0);
    TTimer* timer = it->second->Timer;
    for (int i = 0; i < due && i < MaxCatchUpTicks; ++i) {
        if (TickSources().count(static_cast<int>(wParam)) == 0)
            break;  // a tick stopped the timer
        if (i > 0 && Application->ModalEnding())
            break;  // a tick ended the modal loop: it ends before the next
        Timing::Note('T');
        Native::Guarded([&] { timer->Tick(); });
    }
    return 0;
}

HWND TickWindow()
{
    static HWND window = [] {
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = TickWindowProc;
        wc.hInstance = Win32::Instance();
        wc.lpszClassName = "BootloadUploaderTicks";
        RegisterClassExA(&wc);
        return CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               Win32::Instance(), nullptr);
    }();
    return window;
}

// On the system's timer thread: touches nothing but its own source, which
// lives until timeKillEvent has waited for the last callback.
void CALLBACK OnMultimediaTick(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR)
{
    auto* source = reinterpret_cast<TTickSource*>(user);
    Timing::Note('F');
    if (source->Due.fetch_add(1) == 0)
        PostMessageA(source->Window, WM_APP_TICK, static_cast<WPARAM>(source->Id), 0);
}

// A combo box opens its list on Alt+Down and keeps the key to itself. The
// default handling, which never sees it, then takes the release of Alt for
// a press of the menu key (Wine does), and the menu would steal the keys
// meant for the list: it is shown that another key went down with Alt.
void ForgetMenuKeyOnAltArrow(const MSG& msg)
{
    if (msg.message == WM_SYSKEYDOWN && (msg.wParam == VK_DOWN || msg.wParam == VK_UP))
        DefWindowProcA(msg.hwnd, msg.message, msg.wParam, msg.lParam);
}

}  // namespace

namespace Native {

int StartTimer(TTimer& timer, int intervalMs)
{
    static int nextId = 1;
    const int id = nextId++;
    auto source = std::make_unique<TTickSource>();
    source->Id = id;
    source->Window = TickWindow();
    source->Timer = &timer;
    TTickSource* raw = source.get();
    TickSources()[id] = std::move(source);
    raw->MultimediaId = timeSetEvent(static_cast<UINT>(intervalMs), 1, OnMultimediaTick,
                                     reinterpret_cast<DWORD_PTR>(raw), TIME_PERIODIC | TIME_KILL_SYNCHRONOUS);
    return id;
}

void StopTimer(int id)
{
    auto it = TickSources().find(id);
    if (it == TickSources().end())
        return;
    if (it->second->MultimediaId != 0)
        timeKillEvent(it->second->MultimediaId);  // waits for a callback under way
    TickSources().erase(it);
}

bool ProcessMessage()
{
    MSG msg;
    if (GetMessageA(&msg, nullptr, 0, 0) <= 0)
        return false;
    // A tick is no key and no dialog's: straight to its window. Under Wine
    // each look at the active window and its children is a round trip to
    // the server, two of them a tick.
    if (msg.hwnd == TickWindow()) {
        DispatchMessageA(&msg);
        return true;
    }
    ForgetMenuKeyOnAltArrow(msg);
    // Tab goes through the form; Enter and Esc as in a dialog: Esc arrives
    // as IDCANCEL, Enter presses the focused button, which looks the default.
    HWND active = GetActiveWindow();
    if (active != nullptr && Win32::TakeFormKey(active, msg))
        return true;
    if (active != nullptr && IsDialogMessageA(active, &msg))
        return true;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
    return true;
}

void Quit() { PostQuitMessage(0); }

}  // namespace Native
