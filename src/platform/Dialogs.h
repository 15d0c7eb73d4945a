#pragma once

// A failure shown to the user: a message box without owner window, captioned
// "Error", with the error icon and an OK button.
void ShowErrorBox(const char* text);
