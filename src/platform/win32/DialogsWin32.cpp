/*
 * Shows a modal error box and waits until it is dismissed.
 */
#include "Dialogs.h"

#include <windows.h>

void Dialogs::ShowErrorBox(const char* text) { MessageBoxA(nullptr, text, "Error", MB_ICONERROR | MB_OK); }
