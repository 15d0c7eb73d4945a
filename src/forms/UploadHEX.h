#pragma once

// The upload window: shown modally for one upload, its timer drives the
// session with the device's bootloader.

#include "BootExchange.h"
#include "DeviceLink.h"
#include "Forms.h"
#include "HexFile.h"
#include "Comm.h"
#include "Stream.h"
#include "UploadObserver.h"

#include <cstdint>
#include <string>
#include <vector>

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
    int32_t UploadState = UploadStates::Idle;  // one of UploadStates
    THexFile FlashImage;  // the image and its block map, freed with the window
    int32_t BlockCount = 0;  // blocks to send
    int32_t BlockIndex = 0;  // the block last sent
    int32_t PageSize = 0;  // the device's flash page in bytes, from its 'P'
    TDeviceLink* Port = nullptr;  // borrowed: the session's way to the device
    bool EndBytesSent = false;  // the last block was acknowledged and 'E' 'E' went out
    bool LineTooNoisy = false;  // stopped: the start-overs were used up

    // Those told what the session does, borrowed; each is told the stage
    // and the texts as they stand when it is added.
    void AddObserver(TUploadObserver* observer);
    // Ends the session as the Cancel button does: nothing more is sent.
    void Cancel();

    void PrepareImage();
    void PollDevice();
    void SendByte(uint8_t byte);
    void SendBlock(int32_t n);
    static uint16_t BlockChecksum(const uint8_t* bytes, int32_t count);

private:
    void BuildControls();
    void FailPreparation(const char* message);
    void React(TBootVerdict verdict);
    void Announced();
    void EraseOrdered();
    void ProgrammingOrdered();
    void StartProgramming(uint16_t pageSize);
    void BlockAcknowledged();
    void SendAgain();
    void StartOver();
    void Finish();
    void StopTooNoisy();
    void TellFastLinkOnce();
    void EnterStage(int32_t state, const TUploadTexts& texts);
    // Tells every observer, in the order they were added.
    template <typename... Args, typename... Values>
    void Tell(void (TUploadObserver::*event)(Args...), Values... values)
    {
        for (TUploadObserver* observer : Observers_)
            (observer->*event)(values...);
    }
    void Order(TBootCommand command, uint8_t byte);
    void NoteSent(TBootCommand command, int32_t bytes, bool opensPage = false);
    bool OpensPage(int32_t n) const;
    void SendNext();
    bool SendDeferred();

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

    TBootExchange Exchange{0};  // what the unit's bytes are, set up with the image
    TOwnView OwnView_{*this};
    std::vector<TUploadObserver*> Observers_{&OwnView_};
    TUploadTexts Shown_;  // every text the window shows now
    bool FrameSent_ = false;  // the first frame of the session went out
    bool FastLinkTold_ = false;
    int64_t SendNextAt_ = -1;  // what follows a page waits for the unit's page write until then
    int32_t BlocksToSend_ = 0;  // before rounding to the unit's pages
};

extern TUpload* Upload;
