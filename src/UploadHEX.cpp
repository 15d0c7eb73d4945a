/*
 * Builds the upload window in code and ties its events to member functions. The constructor first
 * creates the controls with placeholder captions, then sets the handlers. Create later puts in the
 * waiting texts and returns the progress bar to zero.
 */
#include "UploadHEX.h"

TUpload* Upload = nullptr;

TUpload::TUpload(TForm* owner) : TForm(owner)
{
    // Must come first: the Timer1 handler below is set through a pointer that has no value until
    // the controls exist.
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
    // Percent, the scale ProgressPercent returns, so its result can serve as the position
    // unconverted.
    ProgressBar->SetRange(0, 100);
    ProgressBar->TabOrder = 1;

    LabelInfo = Make<TLabel>();
    LabelInfo->SetBounds(8, 60, 45, 13);
    LabelInfo->SetCaption("LabelInfo");

    Timer1 = Make<TTimer>();
    Timer1->SetInterval(1);

    // One font for both hint lines, larger than the window's own: -19 against -11.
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
    SetCaption("Upload (waiting for connection)");
    LabelInfo->SetCaption("Waiting for connection...");
    LabelInfo1->SetCaption("4) Switch off and on ingnition...");
    LabelInfo2->SetCaption("If no reaction - try repeatly and for longer time");
    ProgressBar->SetPosition(0);
}

// Closing hides the window and ends its modal loop; nothing else to do.
void TUpload::Close(TObject*, TCloseAction&) {}

void TUpload::Timer1Timer(TObject*)
{
    if (UploadState == 0)
        return;
}
