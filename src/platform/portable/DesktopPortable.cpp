#include "Desktop.h"

#include "Dialogs.h"
#include "Native.h"
#include "Process.h"
#include "Resources.h"
#include "Screen.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>

namespace {

struct TState {
    std::map<std::pair<std::string, std::string>, std::vector<uint8_t>> Resources;
    std::vector<TMonitorBounds> Monitors{{0, 0, 1024, 768}};
    std::vector<std::string> CommandLine;
    std::function<void()> Script;
    std::function<void(int)> EndProcess;
    std::vector<std::string> MessageBoxes;
    std::vector<std::string> Events;
    std::map<int, TTimer*> Timers;
    int NextTimerId = 1;
    int64_t Rounds = 0;
    bool ResourcesUnloadable = false;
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

}  // namespace

namespace Desktop {

void Reset()
{
    // Live timers stay registered until stopped, and their ids stay taken.
    std::map<int, TTimer*> timers = std::move(State().Timers);
    const int nextTimerId = State().NextTimerId;
    State() = TState{};
    State().Timers = std::move(timers);
    State().NextTimerId = nextTimerId;
}

void SetResource(const std::string& name, const std::string& type, std::vector<uint8_t> bytes)
{
    State().Resources[{name, type}] = std::move(bytes);
}

void RemoveResource(const std::string& name, const std::string& type) { State().Resources.erase({name, type}); }

void SetResourcesUnloadable(bool unloadable) { State().ResourcesUnloadable = unloadable; }

void SetMonitors(std::vector<TMonitorBounds> monitors) { State().Monitors = std::move(monitors); }

void SetCommandLine(std::vector<std::string> parameters) { State().CommandLine = std::move(parameters); }

void SetScript(std::function<void()> script) { State().Script = std::move(script); }

void SetEndProcess(std::function<void(int)> endProcess) { State().EndProcess = std::move(endProcess); }

void DeliverTicks(int n)
{
    for (int i = 0; i < n; ++i) {
        // A tick may stop or start timers: walk a copy of the ids.
        std::vector<int> ids;
        for (const auto& entry : State().Timers)
            ids.push_back(entry.first);
        for (int id : ids) {
            auto it = State().Timers.find(id);
            if (it != State().Timers.end())
                it->second->Tick();
        }
    }
}

const std::vector<std::string>& MessageBoxes() { return State().MessageBoxes; }

const std::vector<std::string>& Events() { return State().Events; }

void RecordEvent(const std::string& event) { State().Events.push_back(event); }

int64_t Rounds() { return State().Rounds; }

}  // namespace Desktop

// --- what the platform layer asks of this side -------------------------------

namespace Native {

int StartTimer(TTimer& timer, int)
{
    const int id = State().NextTimerId++;
    State().Timers[id] = &timer;
    return id;
}

void StopTimer(int id) { State().Timers.erase(id); }

bool ProcessMessage()
{
    if (!State().Script || ++State().Rounds > RoundLimit)
        return false;
    State().Script();
    Desktop::DeliverTicks(1);
    return true;
}

void Quit() {}

void ShowExceptionBox(const std::string& message) { ShowErrorBox(message.c_str()); }

bool FindModuleResource(const char* name, const char* type)
{
    return State().Resources.count({name, type}) != 0;
}

bool LockModuleResource(const char* name, const char* type, const uint8_t*& data, size_t& size)
{
    auto it = State().Resources.find({name, type});
    if (it == State().Resources.end() || State().ResourcesUnloadable)
        return false;
    data = it->second.data();
    size = it->second.size();
    return true;
}

void ReleaseModuleResource(const char* name, const char*)
{
    Desktop::RecordEvent(std::string("resource-release ") + name);
}

}  // namespace Native

std::vector<TMonitorBounds> ScreenMonitors() { return State().Monitors; }

void ShowErrorBox(const char* text)
{
    State().MessageBoxes.emplace_back(text);
    Desktop::RecordEvent(std::string("messagebox ") + text);
    std::fprintf(stderr, "[Error] %s\n", text);
}

void EndProcess(int exitCode)
{
    if (State().EndProcess)
        State().EndProcess(exitCode);
    std::fflush(nullptr);
    std::exit(exitCode);
}

int ParamCount() { return static_cast<int>(State().CommandLine.size()); }

std::string ParamStr(int index)
{
    if (index < 1 || index > ParamCount())
        return "";
    return State().CommandLine[static_cast<size_t>(index - 1)];
}
