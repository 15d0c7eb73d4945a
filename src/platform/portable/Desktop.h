#pragma once

// The portable side's test desktop: what tests set up and read back in
// place of a screen, a user and an executable file. Each service's file on
// this side keeps its own part. bootload-uploader sets none of it: it runs
// on MessageLoop.h, and its boxes are printed on stderr.

#include "Forms.h"
#include "WindowPlacement.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Desktop {

// Forgets everything below, and the message loop's script and mode:
// resources, monitors, command line, message boxes and events.
void Reset();

// The executable's resources.
void SetResource(const std::string& name, const std::string& type, std::vector<uint8_t> bytes);
void RemoveResource(const std::string& name, const std::string& type);
// Resources are found but cannot be loaded, as with a damaged executable.
void SetResourcesUnloadable(bool unloadable);
// The executable's file as the program finds it (default: this process's
// own file); empty when none was set.
void SetExecutableFile(std::string path);
const std::string& ExecutableFile();

// The monitors, in the screen's order (default: one of 1024 x 768 at 0, 0).
void SetMonitors(std::vector<TMonitorBounds> monitors);

// The command line's parameters, without the program's name.
void SetCommandLine(std::vector<std::string> parameters);

// What ends the process (default: the runtime's exit).
void SetEndProcess(std::function<void(int exitCode)> endProcess);

// The rounds of a message box's own loop before the user confirms it, each
// delivering one tick to every timer (default 2); none in real time.
void SetMessageBoxRounds(int rounds);
// Whether a box's text is also printed on stderr (it is, unless turned off).
void SetMessageBoxesPrinted(bool printed);

// The texts of the message boxes shown, oldest first.
const std::vector<std::string>& MessageBoxes();

// A log of what the program did to the platform, oldest first:
// "messagebox <text>", "messagebox-closed <text>", "ini-write <section> <key>=<value>",
// "ini-write-failed <file>", "resource-release <name>", "show <caption>",
// "hide <caption>".
const std::vector<std::string>& Events();
void RecordEvent(const std::string& event);

// The keys a user presses, as the windows take them.
enum class TKey { Tab, ShiftTab, Enter, Space, Escape, Up, Down, AltDown };

// The user presses a key. It goes to the active window (the one shown last
// that still shows and is enabled) and there to the control with the native
// focus (a window just made active first gives it back to its form's
// control), which does what the Windows control does with it: a button is
// pressed by Enter and Space, a combo box steps through its list with Up
// and Down and opens it with Alt+Down; Tab and Shift+Tab move the focus
// through the form, Esc presses the cancel button. Typing into the combo
// box's field is not played here.
void PressKey(TKey key);
// The native side's note of the forms that show, for PressKey.
void FormShown(TForm& form, bool shown);
TForm* ActiveForm();  // null when no window takes keys

// The native focus, as the peers take it: the control that has it (null:
// none), and whether a control is drawn focused (a button as the one that
// Enter presses).
TControl* NativeFocus();
bool DrawnFocused(const TControl& control);
// The peers' notes of it.
void NativeFocusTaken(TControl& control);
void DrawnFocusChanged(const TControl& control, bool focused);
void ControlDestroyed(const TControl& control);

}  // namespace Desktop
