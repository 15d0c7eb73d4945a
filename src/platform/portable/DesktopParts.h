#pragma once

// Inside the portable side: each service's state and its part of
// Desktop::Reset.

namespace DesktopParts {

// A service's state, one a process. Never destroyed: the forms live to the
// end of the process and may still reach it during the exit's clean-up.
template <class TState>
TState& StateOf()
{
    static TState& state = *new TState;
    return state;
}

void ResetResources();
void ResetScreen();
void ResetDialogs();
void ResetProcess();
void ResetKeyboard();
}  // namespace DesktopParts
