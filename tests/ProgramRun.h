#pragma once

// Runs the whole program on the portable side in a child process, as the
// program may end the process itself, and brings back what it showed and
// did. Each run gets a fresh settings prefix of its own.

#include "FileSupport.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct TProgramRun {
    int ExitCode = -1;
    bool EndedByProgram = false;  // ended through Process::End rather than by returning
    std::vector<std::string> MessageBoxes;
    std::vector<std::string> Events;
    std::string Caption;  // the main window's title at the end
};

// setup runs in the child before the program starts (resources, monitors,
// the script of the user).
TProgramRun RunProgram(const std::function<void()>& setup);

// The program in real time with container as its firmware: the user presses
// Upload once the main window runs and asks it to close, which it does once
// the session is over; duringSession runs in every later round.
TProgramRun RunUploadInRealTime(const std::vector<uint8_t>& container,
                                const std::function<void()>& duringSession = [] {});

// A fresh, empty prefix directory, made the current BOOTLOAD_PREFIX.
std::string MakeFreshPrefix();

std::string SettingsFilePath();
