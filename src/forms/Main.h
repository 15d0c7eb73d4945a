#pragma once

// The main window: start-up, the port choice, the settings and the button
// that starts an upload.

#include "Forms.h"
#include "IniFile.h"
#include "Resources.h"
#include "Comm.h"
#include "WindowPlacement.h"

#include <cstdint>
#include <memory>

class TForm1 : public TForm {
public:
    explicit TForm1(TForm* owner);

    // controls
    TButton* ButtonUpload;
    TComboBox* ComboBoxComPort;
    TLabel* LabelInfo1;
    TLabel* LabelInfo2;
    TLabel* LabelInfo3;
    TBevel* Bevel1;
    TBevel* Bevel2;
    TBevel* Bevel3;
    TBevel* Bevel4;

    // event handlers
    void CreateForm(TObject* sender);
    void Upload(TObject* sender);
    void CloseForm(TObject* sender, TCloseAction& action);
    void ComChange(TObject* sender);

    std::unique_ptr<TResourceStream> ResourceStream;  // the firmware container, from start-up to close
    char IniFileName[512] = {};
    std::unique_ptr<TIniFile> IniFile;
    int32_t DeveloperMode = 0;
    char VariantChar = 0;  // 0: the container holds no firmware
    int32_t ComPortIndex = 0;  // zero-based: 0 is COM1
    char PortName[64] = {};
    TComHandle ComHandle = 0;
    TCommTimeouts PortTimeouts = {};
    TCommTimeouts SavedTimeouts = {};

    void LoadSettings();
    void SaveSettings();
    void FitToMonitor(TRect& rect);
    void FitFormToMonitor(TForm& form);  // fits the form's rectangle, applied Left, Width, Top, Height
    int32_t OpenComPort();
    void CloseComPort();
    // Developer mode: the marker file switches it on; either job ends the process.
    void CheckDeveloperMode();
    [[noreturn]] void WriteTemplateContainer();
    [[noreturn]] void PackFirmware(const char* name);

private:
    void BuildControls();
};

// Turns the letters a to z of a zero-terminated text into capitals, in place.
void UpperCaseAscii(char* text);

extern TForm1* Form1;
