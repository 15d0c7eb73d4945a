#pragma once

// The upload window: shown modally for one upload, its timer drives the
// session with the device's bootloader.

#include "Forms.h"
#include "SerialPort.h"
#include "Stream.h"

#include <cstdint>

class TUpload : public TForm {
public:
    explicit TUpload(TForm* owner);

    // controls
    TButton* ButtonCancel;
    TProgressBar* ProgressBar;
    TLabel* LabelInfo;
    TTimer* Timer1;
    TLabel* LabelInfo1;
    TLabel* LabelInfo2;

    // event handlers; Close is the OnClose handler, TForm::Close closes
    void Create(TObject* sender);
    void Close(TObject* sender, TCloseAction& action);
    void Timer1Timer(TObject* sender);

    TStream* ResourceStream = nullptr;  // borrowed from the main window
    char VariantChar = 0;  // the byte the bootloader announces itself with
    TComHandle ComHandle = 0;  // borrowed; the main window closes it
    int32_t UploadState = 0;  // 0: idle, ticks do nothing
    int32_t BlockCount = 0;
    int32_t BlockIndex = 0;
    int32_t PageSize = 0;

private:
    void BuildControls();
};

extern TUpload* Upload;
