// Message boxes: printed, noted, and on the stepped loop read for a few
// rounds of their own before the user confirms them.

#include "Desktop.h"
#include "DesktopParts.h"
#include "Dialogs.h"
#include "MessageLoop.h"

#include <cstdio>

namespace {

// Boxes opened from ticks inside boxes: deeper ones deliver no ticks, so a
// program that shows a box on every tick cannot recurse without end.
constexpr int MessageBoxNestingLimit = 8;

struct TDialogState {
    std::vector<std::string> MessageBoxes;
    int Rounds = 2;
    bool Printed = true;
    int Open = 0;
};

TDialogState& State() { return DesktopParts::StateOf<TDialogState>(); }

}  // namespace

void DesktopParts::ResetDialogs() { State() = TDialogState{}; }

namespace Desktop {

void SetMessageBoxRounds(int rounds) { State().Rounds = rounds; }
void SetMessageBoxesPrinted(bool printed) { State().Printed = printed; }
const std::vector<std::string>& MessageBoxes() { return State().MessageBoxes; }

}  // namespace Desktop

// On Windows a box's own loop delivers the timer's ticks until the user
// confirms it. A test plays a few such rounds; in real time nobody is
// there to read the box, and it closes at once.
void Dialogs::ShowErrorBox(const char* text)
{
    State().MessageBoxes.emplace_back(text);
    Desktop::RecordEvent(std::string("messagebox ") + text);
    if (State().Printed)
        std::fprintf(stderr, "[Error] %s\n", text);
    if (!MessageLoop::RealTime() && State().Open < MessageBoxNestingLimit) {
        ++State().Open;
        MessageLoop::DeliverTicks(State().Rounds);
        --State().Open;
    }
    Desktop::RecordEvent(std::string("messagebox-closed ") + text);
}
