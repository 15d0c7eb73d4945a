#include "Desktop.h"

#include "Dialogs.h"
#include "Native.h"
#include "Process.h"
#include "Resources.h"
#include "Screen.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <poll.h>
#include <thread>
#include <utility>

namespace {

using TClock = std::chrono::steady_clock;

// A timer as the real-time loop keeps it: when its next tick falls due.
struct TTimerEntry {
    TTimer* Timer = nullptr;
    std::chrono::microseconds Interval{1000};
    TClock::time_point NextDue;
};

struct TState {
    std::map<std::pair<std::string, std::string>, std::vector<uint8_t>> Resources;
    std::vector<TMonitorBounds> Monitors{{0, 0, 1024, 768}};
    std::vector<std::string> CommandLine;
    std::function<void()> Script;
    std::function<void(int)> EndProcess;
    std::vector<std::string> MessageBoxes;
    std::vector<std::string> Events;
    std::map<int, TTimerEntry> Timers;
    int NextTimerId = 1;
    int64_t Rounds = 0;
    bool ResourcesUnloadable = false;
    std::string ExecutablePath;
    bool RealTime = false;
    bool QuitAsked = false;
    int MessageBoxRounds = 2;
    bool MessageBoxesPrinted = true;
    int OpenMessageBoxes = 0;
    std::vector<TForm*> ShownForms;  // oldest first
    TControl* NativeFocus = nullptr;
    std::vector<const TControl*> DrawnFocused;
    std::vector<int> WatchedInputs;
};

// Never destroyed: the forms live to the end of the process and stop their
// timers during the exit's own clean-up.
TState& State()
{
    static TState& state = *new TState;
    return state;
}

// A loop that runs this many rounds has lost its way: it ends rather than
// hang a test.
constexpr int64_t RoundLimit = 50'000'000;

// As on Windows, a loop that comes late to its ticks catches up a few of
// them, not all.
constexpr int MaxCatchUpTicks = 4;

// Boxes opened from ticks inside boxes: deeper ones deliver no ticks, so a
// program that shows a box on every tick cannot recurse without end.
constexpr int MessageBoxNestingLimit = 8;

void TickGuarded(TTimer& timer)
{
    Native::Guarded([&] { timer.Tick(); });
}

// Ticks every timer that exists now once, in the order of their ids; with
// restartIntervals, each one's next tick falls due a whole interval later.
void TickEveryTimer(bool restartIntervals = false)
{
    // A tick may stop or start timers: walk a copy of the ids.
    std::vector<int> ids;
    for (const auto& entry : State().Timers)
        ids.push_back(entry.first);
    for (int id : ids) {
        auto it = State().Timers.find(id);
        if (it == State().Timers.end())
            continue;
        if (restartIntervals)
            it->second.NextDue = TClock::now() + it->second.Interval;
        TickGuarded(*it->second.Timer);
    }
}

// Waits until the clock reaches wake or a watched descriptor has input;
// true for input. A descriptor that only reports a hang-up is no input:
// the wait then sleeps on, so that a vanished line cannot spin the loop.
bool WaitForInputUntil(TClock::time_point wake)
{
    std::vector<pollfd> watched;
    for (int fd : State().WatchedInputs)
        watched.push_back({fd, POLLIN, 0});
    while (!watched.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(wake - TClock::now());
        if (left.count() <= 0)
            return false;
        const timespec timeout{static_cast<time_t>(left.count() / 1'000'000'000),
                               static_cast<long>(left.count() % 1'000'000'000)};
        const int ready = ppoll(watched.data(), watched.size(), &timeout, nullptr);
        if (ready == 0)
            return false;
        if (ready < 0)
            break;  // a signal: the round goes on as after the clock
        for (const pollfd& entry : watched)
            if ((entry.revents & POLLIN) != 0)
                return true;
        break;
    }
    std::this_thread::sleep_until(wake);
    return false;
}

// Waits until the earliest tick falls due (at most a millisecond: the
// user's script runs every round) or a watched descriptor has input, then
// delivers what is due.
void DeliverDueTicks()
{
    const auto now = TClock::now();
    auto wake = now + std::chrono::milliseconds(1);
    for (const auto& entry : State().Timers)
        wake = std::min(wake, entry.second.NextDue);
    if (wake > now && WaitForInputUntil(wake)) {
        TickEveryTimer(true);
        return;
    }

    std::vector<int> ids;
    for (const auto& entry : State().Timers)
        ids.push_back(entry.first);
    for (int id : ids) {
        for (int caughtUp = 0; caughtUp < MaxCatchUpTicks; ++caughtUp) {
            auto it = State().Timers.find(id);
            if (it == State().Timers.end() || it->second.NextDue > TClock::now())
                break;
            if (caughtUp > 0 && Application->ModalEnding())
                break;
            it->second.NextDue += it->second.Interval;
            TickGuarded(*it->second.Timer);
        }
        // Ticks beyond the catch-up are dropped, not owed.
        auto it = State().Timers.find(id);
        if (it != State().Timers.end() && it->second.NextDue <= TClock::now())
            it->second.NextDue = TClock::now() + it->second.Interval;
    }
}

// Up and Down in a combo box: the entry before or after, none past the
// ends; from no entry, either picks the first.
void StepThroughList(TComboBox& combo, int step)
{
    const int count = static_cast<int>(combo.Items().size());
    const int index = combo.ItemIndex() < 0 ? 0 : std::clamp(combo.ItemIndex() + step, 0, count - 1);
    if (count > 0 && index != combo.ItemIndex())
        combo.UserChanged(index, combo.Items()[static_cast<size_t>(index)]);
}

// An open list takes every key: arrows step through it, Enter, Esc and
// Alt+Down close it, Tab closes it as the focus leaves.
void KeyToOpenList(TForm& form, TComboBox& combo, Desktop::TKey key)
{
    using Desktop::TKey;
    if (key == TKey::Up || key == TKey::Down) {
        StepThroughList(combo, key == TKey::Down ? 1 : -1);
        return;
    }
    if (key != TKey::Space)
        combo.UserDroppedDown(false);
    if (key == TKey::Tab || key == TKey::ShiftTab)
        form.SelectNext(key == TKey::Tab);
}

// What the focused control does with a key, as the Windows control does.
void KeyToControl(TControl& control, Desktop::TKey key)
{
    using Desktop::TKey;
    if (auto* button = dynamic_cast<TButton*>(&control)) {
        if (key == TKey::Enter || key == TKey::Space)
            button->Click();
    } else if (auto* combo = dynamic_cast<TComboBox*>(&control)) {
        if (key == TKey::Up || key == TKey::Down)
            StepThroughList(*combo, key == TKey::Down ? 1 : -1);
        else if (key == TKey::AltDown)
            combo->UserDroppedDown(true);
    }
}

}  // namespace

namespace Desktop {

void Reset()
{
    // Live timers stay registered until stopped, and their ids stay taken;
    // open ports stay watched until closed.
    std::map<int, TTimerEntry> timers = std::move(State().Timers);
    const int nextTimerId = State().NextTimerId;
    std::vector<int> watched = std::move(State().WatchedInputs);
    State() = TState{};
    State().Timers = std::move(timers);
    State().NextTimerId = nextTimerId;
    State().WatchedInputs = std::move(watched);
}

void SetResource(const std::string& name, const std::string& type, std::vector<uint8_t> bytes)
{
    State().Resources[{name, type}] = std::move(bytes);
}

void RemoveResource(const std::string& name, const std::string& type) { State().Resources.erase({name, type}); }

void SetResourcesUnloadable(bool unloadable) { State().ResourcesUnloadable = unloadable; }

void SetExecutableFile(std::string path) { State().ExecutablePath = std::move(path); }

const std::string& ExecutableFile() { return State().ExecutablePath; }

void SetMonitors(std::vector<TMonitorBounds> monitors) { State().Monitors = std::move(monitors); }

void SetCommandLine(std::vector<std::string> parameters) { State().CommandLine = std::move(parameters); }

void SetScript(std::function<void()> script) { State().Script = std::move(script); }

void SetEndProcess(std::function<void(int)> endProcess) { State().EndProcess = std::move(endProcess); }

void SetRealTime(bool realTime) { State().RealTime = realTime; }

void WatchInput(int fd)
{
    auto& watched = State().WatchedInputs;
    if (fd >= 0 && std::find(watched.begin(), watched.end(), fd) == watched.end())
        watched.push_back(fd);
}

void UnwatchInput(int fd)
{
    auto& watched = State().WatchedInputs;
    watched.erase(std::remove(watched.begin(), watched.end(), fd), watched.end());
}

void SetMessageBoxRounds(int rounds) { State().MessageBoxRounds = rounds; }
void SetMessageBoxesPrinted(bool printed) { State().MessageBoxesPrinted = printed; }

void DeliverTicks(int n)
{
    for (int i = 0; i < n; ++i)
        TickEveryTimer();
}

const std::vector<std::string>& MessageBoxes() { return State().MessageBoxes; }

const std::vector<std::string>& Events() { return State().Events; }

void RecordEvent(const std::string& event) { State().Events.push_back(event); }

int64_t Rounds() { return State().Rounds; }

// The control of the form that has the native focus. A form whose control
// does not have it has just become the active window, which gives the
// focus back to its control.
TControl* NativeFocusIn(TForm& form)
{
    if (State().NativeFocus == nullptr || State().NativeFocus->Owner() != &form)
        form.UserActivated();
    TControl* focused = State().NativeFocus;
    return focused != nullptr && focused->Owner() == &form ? focused : nullptr;
}

void PressKey(TKey key)
{
    TForm* form = ActiveForm();
    if (form == nullptr)
        return;
    TControl* focused = NativeFocusIn(*form);
    auto* combo = dynamic_cast<TComboBox*>(focused);
    if (combo != nullptr && combo->DroppedDown()) {
        KeyToOpenList(*form, *combo, key);
        return;
    }
    if (key == TKey::Tab || key == TKey::ShiftTab)
        form->SelectNext(key == TKey::Tab);
    else if (key == TKey::Escape)
        form->UserPressedEscape();
    else if (focused != nullptr)
        KeyToControl(*focused, key);
}

void FormShown(TForm& form, bool shown)
{
    std::vector<TForm*>& forms = State().ShownForms;
    forms.erase(std::remove(forms.begin(), forms.end(), &form), forms.end());
    if (shown)
        forms.push_back(&form);
}

TForm* ActiveForm()
{
    const std::vector<TForm*>& forms = State().ShownForms;
    return !forms.empty() && forms.back()->Enabled() ? forms.back() : nullptr;
}

TControl* NativeFocus() { return State().NativeFocus; }

bool DrawnFocused(const TControl& control)
{
    const auto& drawn = State().DrawnFocused;
    return std::find(drawn.begin(), drawn.end(), &control) != drawn.end();
}

void NativeFocusTaken(TControl& control) { State().NativeFocus = &control; }

void DrawnFocusChanged(const TControl& control, bool focused)
{
    auto& drawn = State().DrawnFocused;
    drawn.erase(std::remove(drawn.begin(), drawn.end(), &control), drawn.end());
    if (focused)
        drawn.push_back(&control);
}

void ControlDestroyed(const TControl& control)
{
    if (State().NativeFocus == &control)
        State().NativeFocus = nullptr;
    DrawnFocusChanged(control, false);
}

}  // namespace Desktop

// --- what the platform layer asks of this side -------------------------------

namespace Native {

int StartTimer(TTimer& timer, int intervalMs)
{
    const int id = State().NextTimerId++;
    const std::chrono::microseconds interval = std::chrono::milliseconds(intervalMs);
    State().Timers[id] = TTimerEntry{&timer, interval, TClock::now() + interval};
    return id;
}

void StopTimer(int id) { State().Timers.erase(id); }

bool ProcessMessage()
{
    if (State().RealTime) {
        if (State().QuitAsked)
            return false;
        ++State().Rounds;
        if (State().Script)
            Guarded(State().Script);
        if (!Application->ModalEnding())
            DeliverDueTicks();
        return true;
    }
    if (!State().Script || ++State().Rounds > RoundLimit)
        return false;
    Guarded(State().Script);
    // The user's click and the tick are two messages: a click that ends a
    // modal loop ends it before the tick.
    if (!Application->ModalEnding())
        Desktop::DeliverTicks(1);
    return true;
}

void Quit() { State().QuitAsked = true; }

}  // namespace Native

bool Resources::Lock(const char* name, const char* type, const uint8_t*& data, size_t& size)
{
    auto it = State().Resources.find({name, type});
    if (it == State().Resources.end() || State().ResourcesUnloadable)
        return false;
    data = it->second.data();
    size = it->second.size();
    return true;
}

void Resources::Release(const char* name, const char*)
{
    Desktop::RecordEvent(std::string("resource-release ") + name);
}

bool Resources::Find(const char* name, const char* type)
{
    return State().Resources.count({name, type}) != 0;
}

std::vector<TMonitorBounds> Screen::Monitors() { return State().Monitors; }

// The box is read for a few rounds of its own loop, which deliver ticks as
// a box's loop does on Windows, and then confirmed.
void Dialogs::ShowErrorBox(const char* text)
{
    State().MessageBoxes.emplace_back(text);
    Desktop::RecordEvent(std::string("messagebox ") + text);
    if (State().MessageBoxesPrinted)
        std::fprintf(stderr, "[Error] %s\n", text);
    if (State().OpenMessageBoxes >= MessageBoxNestingLimit)
        return;
    ++State().OpenMessageBoxes;
    for (int round = 0; round < State().MessageBoxRounds; ++round)
        TickEveryTimer();
    --State().OpenMessageBoxes;
    Desktop::RecordEvent(std::string("messagebox-closed ") + text);
}

void Process::End(int exitCode)
{
    if (State().EndProcess)
        State().EndProcess(exitCode);
    std::fflush(nullptr);
    std::exit(exitCode);
}

int Process::ParamCount() { return static_cast<int>(State().CommandLine.size()); }

std::string Process::ParamStr(int index)
{
    if (index < 1 || index > ParamCount())
        return "";
    return State().CommandLine[static_cast<size_t>(index - 1)];
}
