#pragma once

// What the Win32 files of the platform share among themselves.

#include <windows.h>

namespace Win32 {

HINSTANCE Instance();
const char* FormClassName();
void RegisterClasses();

// Runs a handler of the program's; what it raises is shown, not let loose
// through the system's frames.
template <class F>
void Guarded(F&& handler);

}  // namespace Win32

#include "Forms.h"

template <class F>
void Win32::Guarded(F&& handler)
{
    try {
        handler();
    } catch (...) {
        Application->HandleException();
    }
}
