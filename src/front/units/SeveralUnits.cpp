#include "SeveralUnits.h"

#include "CancelKeys.h"
#include "ExitCodes.h"
#include "FrontExit.h"
#include "JsonView.h"
#include "ObserverFan.h"
#include "PortToOpen.h"
#include "UnitSupervisor.h"
#include "UnitsTable.h"

#include <algorithm>
#include <deque>
#include <poll.h>
#include <unistd.h>

namespace {

// How long the parent sleeps at most where no signal could wake it, or
// once the cancel went out: a session stopped after it took the cancel is
// continued.
constexpr int WaitSliceMs = 50;

// One unit's session as the table and the JSON Lines show it.
class TShownUnit : public TUnitListener {
public:
    TShownUnit(TUnitRow& row, TUnitsTable& table, size_t index, std::FILE* json)
        : Row_(row), Table_(table), Index_(index), TableUnit_(table, index), Json_(json, row.Port),
          Fan_({&Row_, &TableUnit_, &Json_})
    {
    }

    void StageEntered(int32_t state, const TUploadTexts& texts) override { Fan_.StageEntered(state, texts); }
    void FirstFrameSent() override { Fan_.FirstFrameSent(); }
    void BlocksAcknowledged(int32_t done, int32_t count) override { Fan_.BlocksAcknowledged(done, count); }
    void StartedOver(int32_t times) override { Fan_.StartedOver(times); }
    void LinkFasterThanLine() override { Fan_.LinkFasterThanLine(); }
    void ErrorLine(const std::string& text) override { Table_.Message(Index_, text); }
    void Ended(int exitCode) override
    {
        Row_.End(exitCode);
        Table_.Ended(Index_);
        Json_.Result(exitCode);
    }

private:
    TUnitRow& Row_;
    TUnitsTable& Table_;
    size_t Index_;
    TTableUnit TableUnit_;
    TJsonView Json_;
    TObserverFan Fan_;
};

// Until a redraw is due, or as long as nothing comes.
int WaitMs(const TUnitsTable& view, const TCancelKeys& keys, bool cancelSent)
{
    const int redraw = view.RedrawWaitMs();
    if (!cancelSent && keys.WakeDescriptor() >= 0)
        return redraw;
    return redraw < 0 ? WaitSliceMs : std::min(redraw, WaitSliceMs);
}

// A terminal that hung up would end every wait at once; its hang-up
// signal cancels.
bool KeysGone(const pollfd& keys) { return (keys.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0; }

// Until every session has ended: what they report, what they write to
// their errors, and a cancel passed on to each. Sleeps until one of them
// says something, a key or a signal comes, or the unit lines are due.
void RunSessions(TUnitSupervisor& sessions, TUnitsTable& view, TCancelKeys& keys)
{
    bool keysGone = false;
    for (;;) {
        // Asked every round: it takes the key or the wake-up that ended the wait.
        if (keys.CancelAsked() || sessions.CancelSent())
            sessions.Cancel();
        if (!sessions.AnyRunning())
            return;
        std::vector<pollfd> watch = {{keysGone ? -1 : keys.KeysDescriptor(), POLLIN, 0},
                                     {keys.WakeDescriptor(), POLLIN, 0}};
        sessions.Watch(watch);
        poll(watch.data(), watch.size(), WaitMs(view, keys, sessions.CancelSent()));
        keysGone = keysGone || KeysGone(watch[0]);
        sessions.Take(watch, keys.CancelAsked());
        view.Refresh();
    }
}

}  // namespace

int FlashSeveralUnits(const TFrontOptions& options, const std::vector<TPortToOpen>& choices, std::FILE* out,
                      bool terminal)
{
    TCancelKeys keys;
    std::vector<TUnitRow> rows;
    for (const TPortToOpen& choice : choices)
        rows.emplace_back(choice.Name);
    // With --json the lines for scripts go to out, the table to stderr.
    const bool json = options.Json;
    TUnitsTable view(json ? stderr : out, stderr, json ? isatty(STDERR_FILENO) != 0 : terminal, rows, options.Quiet);
    TUnitSupervisor sessions(options);
    std::deque<TShownUnit> shown;
    for (size_t i = 0; i < rows.size(); ++i) {
        shown.emplace_back(rows[i], view, i, json ? out : nullptr);
        sessions.Add(shown.back());
        if (!sessions.Start(i, rows[i].Port, false))
            shown.back().Ended(ExitUnitDied);
    }
    RunSessions(sessions, view, keys);
    view.Table();
    int exitCode = ExitOk;
    for (const TUnitRow& row : rows)
        exitCode = WorseExit(exitCode, row.ExitCode);
    return exitCode;
}
