// The main window's settings: its position and the chosen port, kept from
// one run to the next in "VEXO9 update.ini" in the Windows directory.

#include "Main.h"

#include "ProgramNames.h"
#include "Screen.h"

namespace {

// The stored port number is one-based. Out-of-range values pass through
// unchanged; the step wraps so that even the extremes come back as stored.
int32_t PortIndexFromNumber(int32_t number) { return static_cast<int32_t>(static_cast<uint32_t>(number) - 1u); }
int32_t PortNumberFromIndex(int32_t index) { return static_cast<int32_t>(static_cast<uint32_t>(index) + 1u); }

}  // namespace

void TForm1::LoadSettings()
{
    SetLeft(IniFile->ReadInteger(SettingsSection, SettingsKeyLeft, Left()));
    SetTop(IniFile->ReadInteger(SettingsSection, SettingsKeyTop, Top()));

    FitFormToMonitor(*this);

    ComPortIndex = PortIndexFromNumber(IniFile->ReadInteger(SettingsSection, SettingsKeyComPort, 1));
    ComboBoxComPort->SetItemIndex(ComPortIndex);
}

void TForm1::SaveSettings()
{
    IniFile->WriteInteger(SettingsSection, SettingsKeyLeft, Left());
    IniFile->WriteInteger(SettingsSection, SettingsKeyTop, Top());
    IniFile->WriteInteger(SettingsSection, SettingsKeyComPort, PortNumberFromIndex(ComPortIndex));
}

void TForm1::FitToMonitor(TRect& rect) { ::FitToMonitor(rect, Screen::Monitors()); }

void TForm1::FitFormToMonitor(TForm& form)
{
    TRect r{form.Left(), form.Top(), int64_t{form.Left()} + form.Width(), int64_t{form.Top()} + form.Height()};
    FitToMonitor(r);
    // After fitting the rectangle lies on a monitor, so it fits 32 bits again.
    form.SetLeft(static_cast<int>(r.Left));
    form.SetWidth(static_cast<int>(r.Right - r.Left));
    form.SetTop(static_cast<int>(r.Top));
    form.SetHeight(static_cast<int>(r.Bottom - r.Top));
}
