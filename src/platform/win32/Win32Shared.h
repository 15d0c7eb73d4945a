#pragma once

// What the Win32 files of the platform share among themselves.

#include <windows.h>

namespace Win32 {

HINSTANCE Instance();
const char* FormClassName();
void RegisterClasses();

}  // namespace Win32
