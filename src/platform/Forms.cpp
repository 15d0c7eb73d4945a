/*
 * Keeps the state of windows and controls in plain fields and pushes each change to a native peer.
 * What the user does comes back through the User... methods and TButton::Click, which update the
 * fields or the modal result and then run the program's handlers. A form owns its controls and
 * timers and routes focus changes through MoveFocus. Run and ShowModal both pump
 * Native::ProcessMessage and stop on the application's terminated flag, so ending the program also
 * unwinds nested modal windows.
 */
#include "Forms.h"

#include "Dialogs.h"
#include "Native.h"

#include <algorithm>

namespace {

// Forms made by CreateForm live inside this static object: they are destroyed by the next
// Initialize or at normal program exit, not when Run returns.
TApplication TheApplication;

}  // namespace

TApplication* Application = &TheApplication;

// --- TControl -------------------------------------------------------------

TControl::TControl(TForm* owner) : TControl(owner, owner != nullptr ? owner->Font() : TFont()) {}

TControl::TControl(TForm* owner, const TFont& font) : Owner_(owner), Font_(font) {}

TControl::~TControl() = default;

void TControl::AttachPeer(std::unique_ptr<TNativePeer> peer)
{
    // Derived constructors call this while Caption_ is still empty, so the text is not mirrored. A
    // peer attached after SetCaption would not get the caption.
    Peer_ = std::move(peer);
    Peer_->SetFont(Font_);
    Peer_->SetBounds(Left_, Top_, Width_, Height_);
}

void TControl::SetBounds(int left, int top, int width, int height)
{
    Left_ = left;
    Top_ = top;
    Width_ = width;
    Height_ = height;
    if (Peer_)
        Peer_->SetBounds(left, top, width, height);
}

void TControl::SetCaption(const std::string& caption)
{
    Caption_ = caption;
    if (Peer_)
        Peer_->SetText(caption);
}

void TControl::SetFont(const TFont& font)
{
    Font_ = font;
    if (Peer_)
        Peer_->SetFont(font);
}

TLabel::TLabel(TForm* owner) : TControl(owner)
{
    AttachPeer(Native::CreateControlPeer(TPeerKind::Label, *this, *owner));
}

TBevel::TBevel(TForm* owner) : TControl(owner)
{
    AttachPeer(Native::CreateControlPeer(TPeerKind::Bevel, *this, *owner));
}

TButton::TButton(TForm* owner) : TControl(owner)
{
    AttachPeer(Native::CreateControlPeer(TPeerKind::Button, *this, *owner));
}

void TButton::SetCancel(bool cancel) { Cancel_ = cancel; }

void TButton::Click()
{
    // The result is stored before OnClick runs, so the handler can replace it, or set it back to
    // mrNone to keep a modal form open.
    if (ModalResult != mrNone && Owner() != nullptr)
        Owner()->ModalResult = ModalResult;
    if (OnClick)
        OnClick(this);
}

TComboBox::TComboBox(TForm* owner) : TControl(owner)
{
    AttachPeer(Native::CreateControlPeer(TPeerKind::ComboBox, *this, *owner));
}

void TComboBox::AddItem(const std::string& item)
{
    Items_.push_back(item);
    Peer()->AddItem(item);
}

// An index outside the list clears the selection and the field; setting the
// index it already has changes nothing, so an unselected box keeps its text.
void TComboBox::SetItemIndex(int index)
{
    if (index == ItemIndex_)
        return;
    const bool inList = index >= 0 && index < static_cast<int>(Items_.size());
    ItemIndex_ = inList ? index : -1;
    Caption_ = inList ? Items_[static_cast<size_t>(index)] : std::string();
    Peer()->SetItemIndex(ItemIndex_);
}

void TComboBox::SetItemHeight(int height) { Peer()->SetItemHeight(height); }

// The native side already shows this choice, so nothing is sent back to the peer. OnChange runs
// only from here; SetItemIndex does not raise it.
void TComboBox::UserChanged(int index, const std::string& text)
{
    ItemIndex_ = index;
    Caption_ = text;
    if (OnChange)
        OnChange(this);
}

TProgressBar::TProgressBar(TForm* owner) : TControl(owner)
{
    AttachPeer(Native::CreateControlPeer(TPeerKind::ProgressBar, *this, *owner));
    // AttachPeer mirrors only font and bounds, so the initial range of 0 to 100 has to be sent
    // separately.
    Peer()->SetRange(Min_, Max_);
}

void TProgressBar::SetRange(int min, int max)
{
    Min_ = min;
    Max_ = max;
    Peer()->SetRange(min, max);
}

void TProgressBar::SetPosition(int position)
{
    // Clamped into the range: with 0 to 100, a position of 130 is stored as 100 and -5 as 0.
    Position_ = position < Min_ ? Min_ : (position > Max_ ? Max_ : position);
    Peer()->SetPosition(Position_);
}

// --- TTimer ---------------------------------------------------------------

TTimer::TTimer(TForm*) { Restart(); }

TTimer::~TTimer()
{
    if (NativeId_ != 0)
        Native::StopTimer(NativeId_);
}

void TTimer::SetInterval(int milliseconds)
{
    Interval_ = milliseconds;
    Restart();
}

void TTimer::SetEnabled(bool enabled)
{
    Enabled_ = enabled;
    Restart();
}

// Stops the old native timer before starting another, so at most one runs per object and a new
// interval begins a fresh period. An interval of 0 or less leaves the timer stopped even when
// enabled. NativeId_ 0 means none is running, which relies on StartTimer never returning 0.
void TTimer::Restart()
{
    if (NativeId_ != 0)
        Native::StopTimer(NativeId_);
    NativeId_ = 0;
    if (Enabled_ && Interval_ > 0)
        NativeId_ = Native::StartTimer(*this, Interval_);
}

void TTimer::Tick()
{
    // A tick that still arrives after the timer was disabled is dropped here.
    if (Enabled_ && OnTimer)
        OnTimer(this);
}

// --- TForm ----------------------------------------------------------------

// The window is made at the form's bounds, all 0: only the font is mirrored.
TForm::TForm(TForm* owner) : TControl(owner, TFont())
{
    Peer_ = Native::CreateFormPeer(*this);
    Peer_->SetFont(Font_);
}

TForm::~TForm()
{
    // Controls and timers go before the form's own native window.
    ActiveControl_ = nullptr;
    // ActiveControl_ is already null, so if the window is activated while its controls are being
    // destroyed, FocusActiveControl does not reach a dead one.
    Owned_.clear();
}

void TForm::SetLeft(int left) { SetBounds(left, Top_, Width_, Height_); }

void TForm::SetTop(int top) { SetBounds(Left_, top, Width_, Height_); }

void TForm::SetWidth(int width) { SetBounds(Left_, Top_, width, Height_); }

void TForm::SetHeight(int height) { SetBounds(Left_, Top_, Width_, height); }

// The client area is the outer size less the frame and the title bar.
int TForm::ClientWidth() const
{
    int extraWidth = 0, extraHeight = 0;
    Native::FrameExtent(extraWidth, extraHeight);
    return Width_ - extraWidth;
}

int TForm::ClientHeight() const
{
    int extraWidth = 0, extraHeight = 0;
    Native::FrameExtent(extraWidth, extraHeight);
    return Height_ - extraHeight;
}

void TForm::SetClientSize(int width, int height)
{
    int extraWidth = 0, extraHeight = 0;
    Native::FrameExtent(extraWidth, extraHeight);
    // The reverse of ClientWidth and ClientHeight: with a frame extent of 16 by 39, a client area
    // of 400 by 300 gives bounds of 416 by 339.
    SetBounds(Left_, Top_, width + extraWidth, height + extraHeight);
}

void TForm::SetEnabled(bool enabled)
{
    Enabled_ = enabled;
    Peer_->SetEnabled(enabled);
}

void TForm::Show()
{
    Visible_ = true;
    const std::vector<TControl*> order = TabOrderList();
    ArrangeTabOrder(order);
    // Passing true only records the control. Visible_ is already set, so false would ask for the
    // native focus before the window is shown; FocusActiveControl does that at the end.
    if (ActiveControl_ == nullptr && !order.empty())
        MoveFocus(order.front(), true);
    Peer_->SetVisible(true);
    FocusActiveControl();
}

void TForm::Hide()
{
    Visible_ = false;
    Peer_->SetVisible(false);
}

void TForm::DoCreate()
{
    if (OnCreate)
        OnCreate(this);
}

// Only stores the bounds: the window has already moved, and SetBounds would send the same change
// back to the peer.
void TForm::UserMoved(int left, int top, int width, int height)
{
    Left_ = left;
    Top_ = top;
    Width_ = width;
    Height_ = height;
}

void TForm::UserPressedEscape()
{
    for (const auto& object : Owned_)
        if (auto* button = dynamic_cast<TButton*>(object.get()); button && button->Cancel()) {
            // Returns straight after the click, because the handler may add controls through Make,
            // which can invalidate this loop's iterators.
            button->Click();
            return;
        }
}

std::vector<TControl*> TForm::TabOrderList() const
{
    std::vector<TControl*> order;
    for (const auto& object : Owned_)
        if (auto* control = dynamic_cast<TControl*>(object.get()); control && control->CanFocus())
            order.push_back(control);
    // The sort must be stable to keep creation order on ties: controls A, B, C with TabOrder 2, 0,
    // 0 come out as B, C, A.
    std::stable_sort(order.begin(), order.end(),
                     [](const TControl* a, const TControl* b) { return a->TabOrder < b->TabOrder; });
    return order;
}

// The native side walks the controls in the same order as Tab does here.
void TForm::ArrangeTabOrder(const std::vector<TControl*>& order)
{
    TNativePeer* previous = nullptr;
    for (TControl* control : order) {
        control->Peer()->FollowInTabOrder(previous);
        previous = control->Peer();
    }
}

void TForm::SetActiveControl(TControl* control)
{
    // A refused control leaves the focus where it was, while null is accepted and leaves the form
    // without an active control.
    if (control != nullptr && (control->Owner() != this || !control->CanFocus()))
        return;
    MoveFocus(control, false);
}

void TForm::SelectNext(bool forward)
{
    const std::vector<TControl*> order = TabOrderList();
    if (order.empty())
        return;
    const auto count = static_cast<int>(order.size());
    const auto at = std::find(order.begin(), order.end(), ActiveControl_);
    // Used when no listed control is active: forward starts at the first, backward at the last.
    int next = forward ? 0 : count - 1;
    if (at != order.end())
        next = (static_cast<int>(at - order.begin()) + (forward ? 1 : count - 1)) % count;
    MoveFocus(order[static_cast<size_t>(next)], false);
}

void TForm::UserFocused(TControl* control)
{
    // Passes true because the focus is already there; taking it again would only repeat the native
    // move.
    if (control != nullptr && control->Owner() == this && control->CanFocus())
        MoveFocus(control, true);
}

void TForm::UserActivated() { FocusActiveControl(); }

void TForm::FocusActiveControl()
{
    if (Visible_ && ActiveControl_ != nullptr)
        ActiveControl_->Peer()->TakeFocus();
}

// native: the native side moved the focus itself, or it is to be taken
// when the window shows.
void TForm::MoveFocus(TControl* control, bool native)
{
    TControl* previous = ActiveControl_;
    // Updated before the peers are told, so that a nested UserFocused for the same control sees no
    // change and sends no second notification.
    ActiveControl_ = control;
    if (previous != nullptr && previous != control)
        previous->Peer()->FocusChanged(false);
    if (control == nullptr)
        return;
    if (previous != control)
        control->Peer()->FocusChanged(true);
    if (!native)
        FocusActiveControl();
}

// Runs OnClose. A handler that raises an error has it shown, and the close
// goes on: a window that could never be closed would be worse.
bool TForm::RunCloseHandler()
{
    TCloseAction action = caHide;
    if (OnClose && !Native::Guarded([&] { OnClose(this, action); }))
        action = caHide;
    // Only caNone keeps the window open; caFree and caMinimize count as caHide here. A handler
    // that sets caNone and then raises does not stop the close, since the action is reset.
    return action != caNone;
}

void TForm::Close()
{
    // A form disabled under a modal window has lent its things to that
    // window (the main window its container stream to an upload): it stays.
    if (!Enabled_)
        return;
    if (Modal_) {
        ModalResult = mrCancel;  // the modal loop ends and runs OnClose
        return;
    }
    if (!RunCloseHandler())
        return;
    Hide();
    if (Application->MainForm == this)
        Application->Terminate();
}

int TForm::ShowModal()
{
    TForm* main = Application->MainForm;
    // Remembers whether this call disabled the main window. A modal form opened from another one
    // finds it disabled already, and so does not enable it too early when it ends.
    const bool disablesMain = main != nullptr && main != this && main->Enabled();
    if (disablesMain)
        main->SetEnabled(false);
    Modal_ = true;
    // Clears the result of an earlier showing, which would otherwise end the loop before it began.
    ModalResult = mrNone;
    Application->ModalForms_.push_back(this);
    Show();
    // When the loop is asked to quit, Terminate sets the shared flag, so outer modal loops and Run
    // stop as well.
    while (ModalResult == mrNone && !Application->Terminated())
        if (!Native::ProcessMessage())
            Application->Terminate();
    // Popped before OnClose runs, so ModalEnding no longer reports this form's result during the
    // handler.
    Application->ModalForms_.pop_back();
    // The return value is not used: the loop is over, so caNone cannot keep a modal form open.
    RunCloseHandler();
    // The main window takes input again before this one goes, so that the
    // system hands it the activation, and the keys, as a dialog's end does.
    if (disablesMain)
        main->SetEnabled(true);
    Hide();
    Modal_ = false;
    return ModalResult;
}

// --- TApplication ---------------------------------------------------------

void TApplication::Initialize()
{
    // MainForm may point into this list, so it is cleared along with it; the next CreateForm then
    // picks a new main form.
    Forms_.clear();
    MainForm = nullptr;
    Terminated_ = false;
}

void TApplication::Run()
{
    if (MainForm != nullptr)
        MainForm->Show();
    while (!Terminated_)
        if (!Native::ProcessMessage())
            Terminated_ = true;
}

void TApplication::Terminate()
{
    // Quit is requested only on the first call; later calls change nothing.
    if (!Terminated_)
        Native::Quit();
    Terminated_ = true;
}

bool TApplication::ModalEnding() const
{
    return !ModalForms_.empty() && ModalForms_.back()->ModalResult != mrNone;
}

void TApplication::ShowException(const Exception* e) { Dialogs::ShowErrorBox(e ? e->Message.c_str() : ""); }

// Rethrows the current exception to learn its type, so it must run inside a catch block: with no
// exception in flight, the bare throw ends the process. Anything not derived from Exception is
// shown with an empty message.
void TApplication::HandleException()
{
    try {
        throw;
    } catch (const Exception& e) {
        ShowException(&e);
    } catch (...) {
        const Exception empty("");
        ShowException(&empty);
    }
}
