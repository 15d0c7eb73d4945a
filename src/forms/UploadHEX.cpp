#include "UploadHEX.h"

#include "BootSession.h"
#include "Dialogs.h"
#include "UploadHEXTexts.h"

#include <algorithm>
#include <string>
#include <utility>

TUpload* Upload = nullptr;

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

TUpload::TUpload(TForm* owner) : TForm(owner)
{
    BuildControls();
    OnCreate = [this](TObject* sender) { Create(sender); };
    OnClose = [this](TObject* sender, TCloseAction& action) { Close(sender, action); };
    Timer1->OnTimer = [this](TObject* sender) { Timer1Timer(sender); };
}

// The window as designed, at 96 pixels per inch.
void TUpload::BuildControls()
{
    SetFont(TFont{"Tahoma", -11});
    SetCaption("Upload");
    SetLeft(0);
    SetTop(0);
    SetClientSize(436, 142);

    ButtonCancel = Make<TButton>();
    ButtonCancel->SetBounds(331, 82, 97, 25);
    ButtonCancel->SetCaption("Cancel");
    ButtonCancel->SetCancel(true);
    ButtonCancel->ModalResult = mrCancel;
    ButtonCancel->TabOrder = 0;

    ProgressBar = Make<TProgressBar>();
    ProgressBar->SetBounds(8, 16, 420, 32);
    ProgressBar->SetRange(0, 100);
    ProgressBar->TabOrder = 1;

    LabelInfo = Make<TLabel>();
    LabelInfo->SetBounds(8, 60, 45, 13);
    LabelInfo->SetCaption("LabelInfo");

    Timer1 = Make<TTimer>();
    Timer1->SetInterval(1);

    const TFont hintFont{"Tahoma", -19};
    LabelInfo1 = Make<TLabel>();
    LabelInfo1->SetFont(hintFont);
    LabelInfo1->SetBounds(8, 84, 78, 23);
    LabelInfo1->SetCaption("LabelInfo");

    LabelInfo2 = Make<TLabel>();
    LabelInfo2->SetFont(hintFont);
    LabelInfo2->SetBounds(8, 111, 78, 23);
    LabelInfo2->SetCaption("LabelInfo");
}

void TUpload::Create(TObject*)
{
    EnterStage(UploadState, WaitingTexts);
    Tell(&TUploadObserver::BlocksAcknowledged, 0, 0);
}

void TUpload::AddObserver(TUploadObserver* observer)
{
    Observers_.push_back(observer);
    observer->StageEntered(UploadState, Shown_);
}

// Closing hides the window and ends its modal loop; nothing else to do.
void TUpload::Close(TObject*, TCloseAction&) {}

void TUpload::Timer1Timer(TObject*)
{
    if (UploadState == UploadStates::Idle)
        return;
    if (UploadState == UploadStates::Preparing)
        PrepareImage();
    if (UploadState > UploadStates::Preparing)
        PollDevice();
}

// What the Cancel button does, as a call: the modal loop ends, nothing more
// is sent.
void TUpload::Cancel()
{
    ModalResult = mrCancel;
}

void TUpload::PrepareImage()
{
    int32_t used = 0;
    std::string message;
    if (!PrepareSessionImage(FlashImage, ResourceStream, used, message)) {
        FailPreparation(message.c_str());
        return;
    }
    BlocksToSend_ = BlocksUpToLastUsed(FlashImage.BlockUsed, FlashImage.BlockSlots);
    BlockCount = BlocksToSend_;
    Exchange = TBootExchange(static_cast<uint8_t>(VariantChar));
    UploadState = UploadStates::Ready;
}

// The state goes first: the box's own loop goes on delivering ticks, and
// they must find nothing to do.
void TUpload::FailPreparation(const char* message)
{
    UploadState = UploadStates::Failed;
    Tell(&TUploadObserver::SessionEnded, TUploadEnd::NotPrepared);
    Dialogs::ShowErrorBox(message);
    TForm::Close();
}

// One byte a tick, in the order it came. Before it, a wait of the exchange
// may have run out: on a quiet line any wait, while bytes keep coming only
// one past what a unit may take.
void TUpload::PollDevice()
{
    if (Port == nullptr)
        return;
    // The clock after the count: a byte counted had arrived by then.
    if (SendDeferred())
        return;
    const int32_t waiting = Port->InputCount();
    const int64_t now = Port->ClockMicros();
    Exchange.Arrived(waiting, now);
    const TBootVerdict due = Exchange.Idle(now, waiting <= 0);
    if (due != TBootVerdict::Ignore || waiting <= 0) {
        React(due);
        return;
    }
    uint8_t byte = 0;
    if (Port->ReadByte(byte))
        React(Exchange.Take(byte, now));
}

void TUpload::React(TBootVerdict verdict)
{
    switch (verdict) {
    case TBootVerdict::Announce: Announced(); break;
    case TBootVerdict::Ready: EraseOrdered(); break;
    case TBootVerdict::Erased: ProgrammingOrdered(); break;
    case TBootVerdict::Programming: StartProgramming(Exchange.PageSize()); break;
    case TBootVerdict::Accepted: BlockAcknowledged(); break;
    case TBootVerdict::Rejected: SendBlock(BlockIndex); break;
    case TBootVerdict::Resend: SendAgain(); break;
    case TBootVerdict::StartOver: StartOver(); break;
    case TBootVerdict::Done: Finish(); break;
    case TBootVerdict::TooNoisy: StopTooNoisy(); break;
    case TBootVerdict::Ignore: break;
    }
    TellFastLinkOnce();
}

void TUpload::Announced()
{
    EnterStage(UploadStates::Announced, StartingTexts);
    Order(TBootCommand::AnswerAnnounce, AnswerAnnounce);
}

void TUpload::EraseOrdered()
{
    EnterStage(UploadStates::Erasing, ErasingTexts);
    Order(TBootCommand::Erase, OrderErase);
}

void TUpload::ProgrammingOrdered()
{
    EnterStage(UploadStates::Programming, ProgrammingTexts);
    Order(TBootCommand::Program, OrderProgram);
}

// A unit that goes straight to programming gets here without the order.
// Every start at block 0 rounds the same count, so a page size garbled on
// the line once leaves no trace after a start-over.
void TUpload::StartProgramming(uint16_t pageSize)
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
void TUpload::BlockAcknowledged()
{
    ++BlockIndex;
    Tell(&TUploadObserver::BlocksAcknowledged, BlockIndex, BlockCount);
    const int64_t gap = Exchange.PageGapMicros();
    const bool pageDone = OpensPage(BlockIndex) || BlockIndex >= BlockCount;
    if (gap > 0 && pageDone && Port != nullptr) {
        SendNextAt_ = Port->ClockMicros() + gap;
        return;
    }
    SendNext();
}

void TUpload::SendNext()
{
    if (BlockIndex < BlockCount) {
        SendBlock(BlockIndex);
        return;
    }
    // The window stays a moment: an end byte the unit took for a command
    // shows as its answer.
    EndBytesSent = true;
    NoteSent(TBootCommand::End, 2);
    SendByte(EndOfProgramming);
    SendByte(EndOfProgramming);
}

// A unit that answers a page's last block before it writes the page, and
// loses what comes meanwhile, gets a quiet line for the write.
bool TUpload::SendDeferred()
{
    if (SendNextAt_ < 0 || Port->ClockMicros() < SendNextAt_)
        return false;
    SendNextAt_ = -1;
    SendNext();
    return true;
}

bool TUpload::OpensPage(int32_t n) const
{
    const int32_t blocksPerPage = std::max<int32_t>(1, PageSize / UploadBlockSize);
    return n > 0 && n % blocksPerPage == 0;
}

void TUpload::Finish()
{
    Tell(&TUploadObserver::SessionEnded, TUploadEnd::Uploaded);
    TForm::Close();
}

void TUpload::EnterStage(int32_t state, const TUploadTexts& texts)
{
    UploadState = state;
    Shown_ = Merged(Shown_, texts);
    Tell(&TUploadObserver::StageEntered, state, texts);
}

void TUpload::TOwnView::StageEntered(int32_t, const TUploadTexts& texts)
{
    if (texts.Caption != nullptr)
        Window_.SetCaption(texts.Caption);
    if (texts.Info != nullptr) {
        Info_ = texts.Info;
        ShowInfo();
    }
    const std::pair<TLabel*, const char*> labels[] = {{Window_.LabelInfo1, texts.Step}, {Window_.LabelInfo2, texts.Hint}};
    for (const auto& [label, text] : labels)
        if (text != nullptr)
            label->SetCaption(text);
}

void TUpload::TOwnView::StartedOver(int32_t times)
{
    StartedOver_ = StartedOverText(times);
    ShowInfo();
}

void TUpload::TOwnView::ShowInfo()
{
    const std::string text = StartedOver_.empty() ? Info_ : Info_ + "   " + StartedOver_;
    Window_.LabelInfo->SetCaption(text.c_str());
}

// The bar stands at the blocks acknowledged before the latest answer.
void TUpload::TOwnView::BlocksAcknowledged(int32_t done, int32_t count)
{
    Window_.ProgressBar->SetPosition(ProgressPercent(done > 0 ? done - 1 : 0, count));
}

// The command out went unanswered: the unit never got it.
void TUpload::SendAgain()
{
    switch (Exchange.CommandOut()) {
    case TBootCommand::AnswerAnnounce: Order(TBootCommand::AnswerAnnounce, AnswerAnnounce); break;
    case TBootCommand::Program: Order(TBootCommand::Program, OrderProgram); break;
    default: break;
    }
}

// The host can no longer be sure where the unit stands: the filler ends
// any frame it may be reading, and once the line is quiet the exchange
// goes on from 'Y'.
void TUpload::StartOver()
{
    EndBytesSent = false;
    SendNextAt_ = -1;
    Tell(&TUploadObserver::StartedOver, static_cast<int32_t>(Exchange.StartOvers()));
    TBlockFrame filler;
    filler.fill(Filler);
    NoteSent(TBootCommand::Filler, FillerBytes);
    if (Port != nullptr)
        Port->WriteFrame(filler);
}

// Nothing more goes out. As after a failed preparation, the state goes
// first.
void TUpload::StopTooNoisy()
{
    LineTooNoisy = true;
    EndBytesSent = false;
    UploadState = UploadStates::Failed;
    Tell(&TUploadObserver::SessionEnded, TUploadEnd::LineTooNoisy);
    Dialogs::ShowErrorBox(LineTooNoisyMessage);
    TForm::Close();
}

void TUpload::TellFastLinkOnce()
{
    if (FastLinkTold_ || !Exchange.LinkFasterThanLine())
        return;
    FastLinkTold_ = true;
    Tell(&TUploadObserver::LinkFasterThanLine);
}

void TUpload::Order(TBootCommand command, uint8_t byte)
{
    NoteSent(command, 1);
    SendByte(byte);
}

// Taken before the write: a reply cannot come sooner than the command can
// cross the line from here.
void TUpload::NoteSent(TBootCommand command, int32_t bytes, bool opensPage)
{
    if (Port == nullptr)
        return;
    const int32_t waiting = Port->InputCount();
    Exchange.Sent(command, bytes, waiting, Port->ClockMicros(), opensPage);
}

void TUpload::SendByte(uint8_t byte)
{
    if (Port != nullptr)
        Port->WriteByte(byte);
}

// Only blocks of the image go out: the count never reaches past it.
void TUpload::SendBlock(int32_t n)
{
    TBlockFrame frame{};
    if (Port == nullptr || !BuildBlockFrame(FlashImage.Image, FlashImage.ImageSize, n, frame))
        return;
    NoteSent(TBootCommand::Frame, BlockFrameSize, OpensPage(n));
    Port->WriteFrame(frame);
    if (FrameSent_)
        return;
    FrameSent_ = true;
    Tell(&TUploadObserver::FirstFrameSent);
}

uint16_t TUpload::BlockChecksum(const uint8_t* bytes, int32_t count) { return ::BlockChecksum(bytes, count); }
