#pragma once

// One upload session with the unit's bootloader, knowing no window. Its
// driver ticks it: the upload window from its timer, bootload-uploader from
// its own wait. The first tick prepares the image; each later tick reads at
// most one byte and answers it (the exchange's model is TBootExchange).
// Those who show the session listen (UploadObserver.h); the driver shows a
// failure and stops ticking when the session is over.

#include "BootExchange.h"
#include "DeviceLink.h"
#include "HexFile.h"
#include "UploadObserver.h"

#include <cstdint>
#include <vector>

class TStream;

// What the session asks of whoever drives it.
class TSessionDriver {
public:
    virtual ~TSessionDriver() = default;
    // Why the session failed, once those who listen were told.
    virtual void ShowFailure(const char* message) = 0;
    // The session is over: ticks have nothing more to do.
    virtual void SessionOver() = 0;
};

class TUploadSession {
public:
    explicit TUploadSession(TSessionDriver& driver);
    TUploadSession(const TUploadSession&) = delete;
    TUploadSession& operator=(const TUploadSession&) = delete;

    // The next tick prepares the image of the container (borrowed) for a
    // unit that announces itself with variantChar, on the port (borrowed).
    void Begin(TDeviceLink* port, TStream* container, char variantChar);
    // Ticks do nothing any more.
    void Stop() { UploadState = UploadStates::Idle; }
    // One tick: the image prepared, then at most one byte answered.
    void Tick();

    // Each is told the stage and the texts as they stand when it is added.
    void AddObserver(TUploadObserver* observer);
    // Tells every listener the stage, its texts and the empty bar: the
    // window has just been made.
    void ShowWaiting();

    void PrepareImage();
    void PollDevice();
    void SendByte(uint8_t byte);
    void SendBlock(int32_t n);

    int32_t UploadState = UploadStates::Idle;  // one of UploadStates
    THexFile FlashImage;  // the image and its block map
    int32_t BlockCount = 0;  // blocks to send
    int32_t BlockIndex = 0;  // the block last sent
    int32_t PageSize = 0;  // the device's flash page in bytes, from its 'P'
    bool EndBytesSent() const { return EndBytesSent_; }  // the last block's 'E' 'E' went out
    bool LineTooNoisy() const { return LineTooNoisy_; }  // stopped: the start-overs were used up

private:
    void FailPreparation(const char* message);
    void React(TBootVerdict verdict);
    void Announced();
    void EraseOrdered();
    void ProgrammingOrdered();
    void StartProgramming(uint16_t pageSize);
    void BlockAcknowledged();
    void SendNext();
    bool SendDeferred();
    bool OpensPage(int32_t n) const;
    void SendAgain();
    void StartOver();
    void Finish();
    void StopTooNoisy();
    void TellFastLinkOnce();
    void EnterStage(int32_t state, const TUploadTexts& texts);
    void Order(TBootCommand command, uint8_t byte);
    void NoteSent(TBootCommand command, int32_t bytes, bool opensPage = false);
    // Tells every observer, in the order they were added.
    template <typename... Args, typename... Values>
    void Tell(void (TUploadObserver::*event)(Args...), Values... values)
    {
        for (TUploadObserver* observer : Observers_)
            (observer->*event)(values...);
    }

    TSessionDriver& Driver_;
    TDeviceLink* Port_ = nullptr;
    TStream* Container_ = nullptr;
    char VariantChar_ = 0;
    TBootExchange Exchange_{0};  // what the unit's bytes are, set up with the image
    std::vector<TUploadObserver*> Observers_;
    TUploadTexts Shown_;  // every text shown now
    bool EndBytesSent_ = false;
    bool LineTooNoisy_ = false;
    bool FrameSent_ = false;  // the first frame of the session went out
    bool FastLinkTold_ = false;
    int64_t SendNextAt_ = -1;  // what follows a page waits for the unit's page write until then
    int32_t BlocksToSend_ = 0;  // before rounding to the unit's pages
};
