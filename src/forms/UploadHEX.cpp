#include "UploadHEX.h"

#include "BootSession.h"
#include "Dialogs.h"
#include "UploadHEXTexts.h"

#include <string>
#include <utility>

TUpload* Upload = nullptr;

TUpload::TUpload(TForm* owner) : TForm(owner)
{
    BuildControls();
    Session.AddObserver(&OwnView_);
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

void TUpload::Create(TObject*) { Session.ShowWaiting(); }

void TUpload::AddObserver(TUploadObserver* observer) { Session.AddObserver(observer); }

// Closing hides the window and ends its modal loop; nothing else to do.
void TUpload::Close(TObject*, TCloseAction&) {}

void TUpload::Timer1Timer(TObject*) { Session.Tick(); }

// What the Cancel button does, as a call: the modal loop ends, nothing more
// is sent.
void TUpload::Cancel()
{
    ModalResult = mrCancel;
}

// The state went first: the box's own loop goes on delivering ticks, and
// they find nothing to do.
void TUpload::ShowFailure(const char* message) { Dialogs::ShowErrorBox(message); }

void TUpload::SessionOver() { TForm::Close(); }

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
    StartedOver_ = UploadHEXTexts::StartedOverText(times);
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

uint16_t TUpload::BlockChecksum(const uint8_t* bytes, int32_t count) { return ::BlockChecksum(bytes, count); }
