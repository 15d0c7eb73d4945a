#pragma once

// What the Win32 files of the platform share among themselves.

#include <windows.h>

namespace Win32 {

HINSTANCE Instance();
const char* FormClassName();
void RegisterClasses();
// A key for the active window, before the dialog manager sees it; true when
// the form took it.
bool TakeFormKey(HWND window, MSG& msg);

}  // namespace Win32
