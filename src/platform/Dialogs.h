#pragma once

// A failure shown to the user: a message box without owner window, captioned
// "Error", with the error icon and an OK button.
namespace Dialogs {
void ShowErrorBox(const char* text);
}  // namespace Dialogs
