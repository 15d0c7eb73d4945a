#include "UploadSession.h"

#include "BootSession.h"
#include "UploadHEXTexts.h"
#include "WireBytes.h"

#include <algorithm>
#include <string>

namespace {

using namespace WireBytes;
using namespace UploadHEXTexts;
constexpr TUploadTexts WaitingTexts{WaitingCaption, WaitingInfo, SwitchOnStep, SwitchOnHint};
constexpr TUploadTexts StartingTexts{StartingCaption, StartingInfo, WaitStep, WaitHint};
constexpr TUploadTexts ErasingTexts{ErasingCaption, ErasingInfo};
constexpr TUploadTexts ProgrammingTexts{ProgrammingCaption, ProgrammingInfo};

// Where a stage leaves a text as it was, the one shown stays.
TUploadTexts Merged(const TUploadTexts& shown, const TUploadTexts& stage)
{
    auto pick = [](const char* now, const char* before) { return now != nullptr ? now : before; };
    return {pick(stage.Caption, shown.Caption), pick(stage.Info, shown.Info), pick(stage.Step, shown.Step),
            pick(stage.Hint, shown.Hint)};
}

}  // namespace

TUploadSession::TUploadSession(TSessionDriver& driver) : Driver_(driver), Shown_(WaitingTexts) {}

void TUploadSession::Begin(TDeviceLink* port, TStream* container, char variantChar)
{
    Port_ = port;
    Container_ = container;
    VariantChar_ = variantChar;
    UploadState = UploadStates::Preparing;
}

void TUploadSession::AddObserver(TUploadObserver* observer)
{
    Observers_.push_back(observer);
    observer->StageEntered(UploadState, Shown_);
}

void TUploadSession::ShowWaiting()
{
    EnterStage(UploadState, WaitingTexts);
    Tell(&TUploadObserver::BlocksAcknowledged, 0, 0);
}

void TUploadSession::Tick()
{
    if (UploadState == UploadStates::Idle)
        return;
    if (UploadState == UploadStates::Preparing)
        PrepareImage();
    if (UploadState > UploadStates::Preparing)
        PollDevice();
}

void TUploadSession::PrepareImage()
{
    int32_t used = 0;
    std::string message;
    if (!PrepareSessionImage(FlashImage, Container_, used, message)) {
        FailPreparation(message.c_str());
        return;
    }
    BlocksToSend_ = BlocksUpToLastUsed(FlashImage.BlockUsed, FlashImage.BlockSlots);
    BlockCount = BlocksToSend_;
    Exchange_ = TBootExchange(static_cast<uint8_t>(VariantChar_));
    UploadState = UploadStates::Ready;
}

// The state goes first: the box's own loop goes on delivering ticks, and
// they must find nothing to do.
void TUploadSession::FailPreparation(const char* message)
{
    UploadState = UploadStates::Failed;
    Tell(&TUploadObserver::SessionEnded, TUploadEnd::NotPrepared);
    Driver_.ShowFailure(message);
    Driver_.SessionOver();
}

// One byte a tick, in the order it came. Before it, a wait of the exchange
// may have run out: on a quiet line any wait, while bytes keep coming only
// one past what a unit may take.
void TUploadSession::PollDevice()
{
    if (Port_ == nullptr)
        return;
    if (SendDeferred())
        return;
    // The clock after the count: a byte counted had arrived by then.
    const int32_t waiting = Port_->InputCount();
    const int64_t now = Port_->ClockMicros();
    Exchange_.Arrived(waiting, now);
    const TBootVerdict due = Exchange_.Idle(now, waiting <= 0);
    if (due != TBootVerdict::Ignore || waiting <= 0) {
        React(due);
        return;
    }
    uint8_t byte = 0;
    if (Port_->ReadByte(byte))
        React(Exchange_.Take(byte, now));
}

void TUploadSession::React(TBootVerdict verdict)
{
    switch (verdict) {
    case TBootVerdict::AnswerAnnounce: Announced(); break;
    case TBootVerdict::OrderErase: EraseOrdered(); break;
    case TBootVerdict::OrderProgram: ProgrammingOrdered(); break;
    case TBootVerdict::SendFirstBlock: StartProgramming(Exchange_.PageSize()); break;
    case TBootVerdict::SendNextBlock: BlockAcknowledged(); break;
    case TBootVerdict::SendBlockAgain: SendBlock(BlockIndex); break;
    case TBootVerdict::SayAgain: SendAgain(); break;
    case TBootVerdict::StartOver: StartOver(); break;
    case TBootVerdict::Finish: Finish(); break;
    case TBootVerdict::StopTooNoisy: StopTooNoisy(); break;
    case TBootVerdict::Ignore: break;
    }
    TellFastLinkOnce();
}

void TUploadSession::Announced()
{
    EnterStage(UploadStates::Announced, StartingTexts);
    Order(TBootCommand::AnswerAnnounce, AnswerAnnounce);
}

void TUploadSession::EraseOrdered()
{
    EnterStage(UploadStates::Erasing, ErasingTexts);
    Order(TBootCommand::Erase, OrderErase);
}

void TUploadSession::ProgrammingOrdered()
{
    EnterStage(UploadStates::Programming, ProgrammingTexts);
    Order(TBootCommand::Program, OrderProgram);
}

// A unit that goes straight to programming gets here without the order.
// Every start at block 0 rounds the same count, so a page size garbled on
// the line once leaves no trace after a start-over.
void TUploadSession::StartProgramming(uint16_t pageSize)
{
    if (UploadState != UploadStates::Programming)
        EnterStage(UploadStates::Programming, ProgrammingTexts);
    PageSize = pageSize;
    BlockIndex = 0;
    SendBlock(0);
    BlockCount = RoundToPages(BlocksToSend_, PageSize);
    Tell(&TUploadObserver::BlocksAcknowledged, BlockIndex, BlockCount);
}

// What follows a page's last block (the next page's first, or the end
// bytes) waits for the page write of a unit that answers before it writes.
// The listeners hear of the block after the next frame is out: a window's
// repaint then overlaps the frame on the line instead of holding it back.
void TUploadSession::BlockAcknowledged()
{
    ++BlockIndex;
    const int64_t gap = Exchange_.PageGapMicros();
    const bool pageDone = OpensPage(BlockIndex) || BlockIndex >= BlockCount;
    if (gap > 0 && pageDone && Port_ != nullptr)
        SendNextAt_ = Port_->ClockMicros() + gap;
    else
        SendNext();
    Tell(&TUploadObserver::BlocksAcknowledged, BlockIndex, BlockCount);
}

void TUploadSession::SendNext()
{
    if (BlockIndex < BlockCount) {
        SendBlock(BlockIndex);
        return;
    }
    // The window stays a moment: an end byte the unit took for a command
    // shows as its answer.
    EndBytesSent_ = true;
    NoteSent(TBootCommand::End, 2);
    SendByte(EndOfProgramming);
    SendByte(EndOfProgramming);
}

// A unit that answers a page's last block before it writes the page, and
// loses what comes meanwhile, gets a quiet line for the write.
bool TUploadSession::SendDeferred()
{
    if (SendNextAt_ < 0 || Port_->ClockMicros() < SendNextAt_)
        return false;
    SendNextAt_ = -1;
    SendNext();
    return true;
}

bool TUploadSession::OpensPage(int32_t n) const
{
    const int32_t blocksPerPage = std::max<int32_t>(1, PageSize / UploadBlockSize);
    return n > 0 && n % blocksPerPage == 0;
}

void TUploadSession::Finish()
{
    Tell(&TUploadObserver::SessionEnded, TUploadEnd::Uploaded);
    Driver_.SessionOver();
}

void TUploadSession::EnterStage(int32_t state, const TUploadTexts& texts)
{
    UploadState = state;
    Shown_ = Merged(Shown_, texts);
    Tell(&TUploadObserver::StageEntered, state, texts);
}

// The command out went unanswered: the unit never got it.
void TUploadSession::SendAgain()
{
    switch (Exchange_.CommandOut()) {
    case TBootCommand::AnswerAnnounce: Order(TBootCommand::AnswerAnnounce, AnswerAnnounce); break;
    case TBootCommand::Program: Order(TBootCommand::Program, OrderProgram); break;
    default: break;
    }
}

// The host can no longer be sure where the unit stands: the filler ends
// any frame it may be reading, and once the line is quiet the exchange
// goes on from 'Y'.
void TUploadSession::StartOver()
{
    EndBytesSent_ = false;
    SendNextAt_ = -1;
    Tell(&TUploadObserver::StartedOver, static_cast<int32_t>(Exchange_.StartOvers()));
    TBlockFrame filler;
    filler.fill(Filler);
    NoteSent(TBootCommand::Filler, FillerBytes);
    if (Port_ != nullptr)
        Port_->WriteFrame(filler);
}

// Nothing more goes out. As after a failed preparation, the state goes
// first.
void TUploadSession::StopTooNoisy()
{
    LineTooNoisy_ = true;
    EndBytesSent_ = false;
    UploadState = UploadStates::Failed;
    Tell(&TUploadObserver::SessionEnded, TUploadEnd::LineTooNoisy);
    Driver_.ShowFailure(LineTooNoisyMessage);
    Driver_.SessionOver();
}

void TUploadSession::TellFastLinkOnce()
{
    if (FastLinkTold_ || !Exchange_.LinkFasterThanLine())
        return;
    FastLinkTold_ = true;
    Tell(&TUploadObserver::LinkFasterThanLine);
}

void TUploadSession::Order(TBootCommand command, uint8_t byte)
{
    NoteSent(command, 1);
    SendByte(byte);
}

// Taken before the write: a reply cannot come sooner than the command can
// cross the line from here.
void TUploadSession::NoteSent(TBootCommand command, int32_t bytes, bool opensPage)
{
    if (Port_ == nullptr)
        return;
    const int32_t waiting = Port_->InputCount();
    Exchange_.Sent(command, bytes, waiting, Port_->ClockMicros(), opensPage);
}

void TUploadSession::SendByte(uint8_t byte)
{
    if (Port_ != nullptr)
        Port_->WriteByte(byte);
}

// Only blocks of the image go out: the count never reaches past it.
void TUploadSession::SendBlock(int32_t n)
{
    TBlockFrame frame{};
    if (Port_ == nullptr || !BuildBlockFrame(FlashImage.Image, FlashImage.ImageSize, n, frame))
        return;
    NoteSent(TBootCommand::Frame, BlockFrameSize, OpensPage(n));
    Port_->WriteFrame(frame);
    if (FrameSent_)
        return;
    FrameSent_ = true;
    Tell(&TUploadObserver::FirstFrameSent);
}

