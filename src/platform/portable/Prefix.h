#pragma once

// Windows places on Linux, mapped under one prefix folder the way Wine maps
// them: BOOTLOAD_PREFIX names it (default ~/.bootload-uploader);
// drive_c/ is drive C, drive_c/windows/ the Windows directory, and the
// symlink dosdevices/comN maps port COMN (default /dev/ttyS{N-1}).

#include <string>

std::string PrefixDirectory();
std::string WindowsDirectory();

// The file a Windows path names: "c:\dir\file" lies under drive_c/;
// a path without a drive is taken as it is.
std::string MapWindowsPath(const std::string& windowsPath);

// The device behind port COMn, n from 0 up.
std::string ComDevicePath(long number);
