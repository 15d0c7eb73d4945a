#pragma once

// The upload window: shown modally for one upload, its timer drives the
// session with the device's bootloader (UploadSession.h), and its labels
// and bar show it.

#include "Comm.h"
#include "Forms.h"
#include "Stream.h"
#include "UploadObserver.h"
#include "UploadSession.h"

#include <cstdint>
#include <string>

class TUpload : public TForm, private TSessionDriver {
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
    TUploadSession Session{*this};  // ticked by Timer1

    // Those told what the session does, borrowed; each is told the stage
    // and the texts as they stand when it is added.
    void AddObserver(TUploadObserver* observer);
    // Ends the session as the Cancel button does: nothing more is sent.
    void Cancel();

    static uint16_t BlockChecksum(const uint8_t* bytes, int32_t count);

private:
    void BuildControls();
    void ShowFailure(const char* message) override;
    void SessionOver() override;

    // The window's own labels and bar, told as every other listener is.
    class TOwnView : public TUploadObserver {
    public:
        explicit TOwnView(TUpload& window) : Window_(window) {}
        void StageEntered(int32_t state, const TUploadTexts& texts) override;
        void BlocksAcknowledged(int32_t done, int32_t count) override;
        void StartedOver(int32_t times) override;

    private:
        void ShowInfo();

        TUpload& Window_;
        std::string Info_;        // the stage's line under the bar
        std::string StartedOver_;  // and, after line errors, how often the session started over
    };

    TOwnView OwnView_{*this};
};

extern TUpload* Upload;
