#include "UploadHEX.h"

#include "BootSession.h"
#include "Dialogs.h"
#include "UploadHEXTexts.h"

#include <string>

TUpload* Upload = nullptr;

namespace {

constexpr uint8_t AnswerAnnounce = 'Y';
constexpr uint8_t DeviceReady = 'O';
constexpr uint8_t OrderErase = 'D';
constexpr uint8_t DeviceErased = 'D';
constexpr uint8_t OrderProgram = 'P';
constexpr uint8_t DeviceProgramming = 'P';
constexpr uint8_t BlockAccepted = 'N';
constexpr uint8_t BlockRejected = 'X';
constexpr uint8_t EndOfProgramming = 'E';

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
    SetCaption(UploadHEXTexts::WaitingCaption);
    LabelInfo->SetCaption(UploadHEXTexts::WaitingInfo);
    LabelInfo1->SetCaption(UploadHEXTexts::SwitchOnStep);
    LabelInfo2->SetCaption(UploadHEXTexts::SwitchOnHint);
    ProgressBar->SetPosition(0);
}

// Closing hides the window and ends its modal loop; nothing else to do.
void TUpload::Close(TObject*, TCloseAction&) {}

void TUpload::Timer1Timer(TObject*)
{
    if (UploadState == 0)
        return;
    if (UploadState == 1)
        PrepareImage();
    if (UploadState > 1)
        PollDevice();
}

void TUpload::PrepareImage()
{
    int32_t used = 0;
    std::string message;
    if (!PrepareSessionImage(FlashImage, ResourceStream, used, message)) {
        FailPreparation(message.c_str());
        return;
    }
    BlockCount = BlocksUpToLastUsed(FlashImage.BlockUsed, FlashImage.BlockSlots);
    UploadState = 2;
}

// The state goes first: the box's own loop goes on delivering ticks, and
// they must find nothing to do.
void TUpload::FailPreparation(const char* message)
{
    UploadState = -1;
    Dialogs::ShowErrorBox(message);
    TForm::Close();
}

void TUpload::PollDevice()
{
    if (Port == nullptr || Port->InputCount() <= 0)
        return;
    uint8_t byte = 0;
    if (!Port->ReadByte(byte))
        return;
    const bool announce = byte == static_cast<uint8_t>(VariantChar) && !AnnounceCrossedTheAnswer();
    // Once programming is ordered, a late 'O' or 'D' is a repeat: answered,
    // it would erase the blocks programmed so far, or have the device start
    // again at block 0 behind the session's back. 'N' and 'X' answer a
    // frame: with none out they are stale or noise, and a frame sent on them
    // would land where the device never asked for one.
    const bool ready = byte == DeviceReady && !ProgramOrderSent;
    const bool erased = byte == DeviceErased && !ProgramOrderSent;
    const bool frameAnswered = FrameOut && (byte == BlockAccepted || byte == BlockRejected);
    if (!announce && !ready && !erased && byte != DeviceProgramming && !frameAnswered)
        return;  // noise; what waits behind it may be the device's reply
    if (!announce)
        YOut = false;  // the device replied
    uint16_t pageSize = 0;
    const bool pageReported = byte == DeviceProgramming && ReadPageSize(pageSize);
    // The device sends one reply for each command and then waits for the
    // next: whatever waits behind the reply left the device before it could
    // hear the answer (announces queued while the window came up, a reply
    // repeated). Answering those as well would send commands the device
    // never asked for, and the frames, which carry no address, would land
    // where the device's own block count puts them.
    Port->DiscardInput();
    // Every reaction whose byte matches is carried out, the announce first:
    // only the variant character can equal another reply's letter.
    if (announce)
        Announced();
    if (ready)
        EraseOrdered();
    if (erased)
        ProgrammingOrdered();
    if (pageReported)
        StartProgramming(pageSize);
    if (frameAnswered && byte == BlockAccepted) {
        BlockAcknowledged();
        return;
    }
    if (frameAnswered && byte == BlockRejected)
        SendBlock(BlockIndex);
}

// The page size follows the device's 'P', high byte first. When a byte of
// it does not come within the read time-out the size is unknown: the 'P'
// is dropped, and the session waits for the device to start again.
bool TUpload::ReadPageSize(uint16_t& pageSize)
{
    uint8_t high = 0, low = 0;
    if (!Port->ReadByte(high) || !Port->ReadByte(low))
        return false;
    pageSize = static_cast<uint16_t>(high * 256 + low);
    return true;
}

// An announce the device sent before it heard the 'Y' (they crossed on the
// line) gets no answer: the device has stopped announcing and its reply is
// on the way, and that reply must not be dropped as stale input. A second
// announce before any reply is answered: the device did not hear the 'Y',
// or started over.
bool TUpload::AnnounceCrossedTheAnswer()
{
    if (!YOut || CrossingAnnounceSeen)
        return false;
    CrossingAnnounceSeen = true;
    return true;
}

void TUpload::Announced()
{
    SetCaption(UploadHEXTexts::StartingCaption);
    LabelInfo->SetCaption(UploadHEXTexts::StartingInfo);
    LabelInfo1->SetCaption(UploadHEXTexts::WaitStep);
    LabelInfo2->SetCaption(UploadHEXTexts::WaitHint);
    // The device starts over: nothing sent before gets its answer.
    FrameOut = false;
    ProgramOrderSent = false;
    YOut = true;
    CrossingAnnounceSeen = false;
    SendByte(AnswerAnnounce);
    UploadState = 3;
}

void TUpload::EraseOrdered()
{
    SetCaption(UploadHEXTexts::ErasingCaption);
    LabelInfo->SetCaption(UploadHEXTexts::ErasingInfo);
    SendByte(OrderErase);
    UploadState = 4;
}

void TUpload::ProgrammingOrdered()
{
    SetCaption(UploadHEXTexts::ProgrammingCaption);
    LabelInfo->SetCaption(UploadHEXTexts::ProgrammingInfo);
    SendByte(OrderProgram);
    ProgramOrderSent = true;
    UploadState = 5;
}

void TUpload::StartProgramming(uint16_t pageSize)
{
    PageSize = pageSize;
    BlockIndex = 0;
    SendBlock(0);
    BlockCount = RoundToPages(BlockCount, PageSize);
}

void TUpload::BlockAcknowledged()
{
    ProgressBar->SetPosition(ProgressPercent(BlockIndex, BlockCount));
    FrameOut = false;
    ++BlockIndex;
    if (BlockIndex >= BlockCount) {
        EndBytesSent = true;
        SendByte(EndOfProgramming);
        SendByte(EndOfProgramming);
        TForm::Close();
        return;
    }
    SendBlock(BlockIndex);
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
    Port->WriteFrame(frame);
    FrameOut = true;
}

uint16_t TUpload::BlockChecksum(const uint8_t* bytes, int32_t count) { return ::BlockChecksum(bytes, count); }
