#pragma once

// The small GUI class library the two windows are built on: an application
// object, forms and the few controls they use. The classes keep their
// properties themselves and mirror them to a native peer, which each side of
// the platform supplies (real Win32 windows, or the headless portable side
// that tests drive).

#include <functional>
#include <memory>
#include <string>
#include <vector>

class TObject {
public:
    virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* sender)>;

enum TCloseAction { caNone, caHide, caFree, caMinimize };
using TCloseEvent = std::function<void(TObject* sender, TCloseAction& action)>;

constexpr int mrNone = 0;
constexpr int mrOk = 1;
constexpr int mrCancel = 2;

// The error the platform raises; only the entry point catches it.
class Exception {
public:
    explicit Exception(std::string message) : Message(std::move(message)) {}
    virtual ~Exception() = default;
    std::string Message;
};

struct TFont {
    std::string Name = "Tahoma";
    int Height = -11;  // negative: character height in pixels, as the font engine takes it
};

class TForm;
class TNativePeer;

// Anything with a native window: a form, or a control placed on a form,
// whose position and size are relative to the form's client area. It keeps
// its properties and mirrors them to its peer.
class TControl : public TObject {
public:
    explicit TControl(TForm* owner);  // takes the form's font
    ~TControl() override;
    TControl(const TControl&) = delete;
    TControl& operator=(const TControl&) = delete;

    int Left() const { return Left_; }
    int Top() const { return Top_; }
    int Width() const { return Width_; }
    int Height() const { return Height_; }
    void SetBounds(int left, int top, int width, int height);

    const std::string& Caption() const { return Caption_; }
    void SetCaption(const std::string& caption);

    const TFont& Font() const { return Font_; }
    void SetFont(const TFont& font);

    int TabOrder = 0;  // the place in the form's focus order, among the controls that can take the focus
    TForm* Owner() const { return Owner_; }
    // Whether the keyboard focus can rest on it; labels, bevels, progress bars and forms cannot.
    virtual bool CanFocus() const { return false; }
    TNativePeer* Peer() const { return Peer_.get(); }  // for the platform layer

protected:
    TControl(TForm* owner, const TFont& font);
    // Takes the native counterpart and mirrors the font and the bounds to it.
    void AttachPeer(std::unique_ptr<TNativePeer> peer);

    TForm* const Owner_;
    int Left_ = 0, Top_ = 0, Width_ = 0, Height_ = 0;
    std::string Caption_;
    TFont Font_;
    std::unique_ptr<TNativePeer> Peer_;
};

// Its width and height always follow its text and font, as the windows are
// laid out for: the bounds give its place.
class TLabel : public TControl {
public:
    explicit TLabel(TForm* owner);
};

// A lowered two-pixel line or box, used as a connector between controls.
class TBevel : public TControl {
public:
    explicit TBevel(TForm* owner);
};

class TButton : public TControl {
public:
    explicit TButton(TForm* owner);
    void SetCancel(bool cancel);  // Esc presses the cancel button
    bool Cancel() const { return Cancel_; }
    bool CanFocus() const override { return true; }
    int ModalResult = mrNone;  // given to the form when the button is pressed
    TNotifyEvent OnClick;
    void Click();  // what a press does

private:
    bool Cancel_ = false;
};

// An editable drop-down list.
class TComboBox : public TControl {
public:
    explicit TComboBox(TForm* owner);
    void AddItem(const std::string& item);
    const std::vector<std::string>& Items() const { return Items_; }
    int ItemIndex() const { return ItemIndex_; }
    void SetItemIndex(int index);
    const std::string& Text() const { return Caption_; }
    void SetItemHeight(int height);
    bool CanFocus() const override { return true; }
    bool DroppedDown() const { return DroppedDown_; }  // the list is open below the field
    TNotifyEvent OnChange;

    // The user picked an entry (index) or typed into the field (-1 and the text).
    void UserChanged(int index, const std::string& text);
    // The user opened or closed the list.
    void UserDroppedDown(bool dropped) { DroppedDown_ = dropped; }

private:
    std::vector<std::string> Items_;
    int ItemIndex_ = -1;
    bool DroppedDown_ = false;
};

class TProgressBar : public TControl {
public:
    explicit TProgressBar(TForm* owner);
    int Min() const { return Min_; }
    int Max() const { return Max_; }
    int Position() const { return Position_; }
    void SetRange(int min, int max);
    void SetPosition(int position);

private:
    int Min_ = 0, Max_ = 100, Position_ = 0;
};

// A periodic tick on the GUI thread. Every message loop of the thread
// delivers ticks, those of message boxes included.
class TTimer : public TObject {
public:
    explicit TTimer(TForm* owner);
    ~TTimer() override;
    TTimer(const TTimer&) = delete;
    TTimer& operator=(const TTimer&) = delete;

    int Interval() const { return Interval_; }
    void SetInterval(int milliseconds);
    bool Enabled() const { return Enabled_; }
    void SetEnabled(bool enabled);
    TNotifyEvent OnTimer;
    void Tick();  // delivers one tick to OnTimer

private:
    void Restart();
    int Interval_ = 1000;
    bool Enabled_ = true;
    int NativeId_ = 0;
};

// A window that owns its controls. Its bounds are the outer position and
// size, frame included, in screen pixels; its caption is the title. A form
// with an owner stays above it.
class TForm : public TControl {
public:
    explicit TForm(TForm* owner);  // keeps its own font, not the owner's
    ~TForm() override;

    void SetLeft(int left);
    void SetTop(int top);
    void SetWidth(int width);
    void SetHeight(int height);
    void SetClientSize(int width, int height);
    int ClientWidth() const;
    int ClientHeight() const;

    bool Visible() const { return Visible_; }
    bool Enabled() const { return Enabled_; }
    void SetEnabled(bool enabled);  // a disabled form takes no input and does not close
    void Show();
    void Hide();
    void Close();  // a modal form ends its loop with mrCancel; the main form ends the program
    int ShowModal();
    int ModalResult = mrNone;

    // The control with the keyboard focus: when the form shows, the first in
    // tab order that can take it, unless the focus was put elsewhere before.
    TControl* ActiveControl() const { return ActiveControl_; }
    void SetActiveControl(TControl* control);  // null, or one of this form's that can take the focus
    // The controls that can take the focus, in tab order (ties in the order they were made).
    std::vector<TControl*> TabOrderList() const;
    void SelectNext(bool forward);  // Tab and Shift+Tab: the next in tab order, round the end

    TNotifyEvent OnCreate;
    TCloseEvent OnClose;

    // Takes ownership of a control or timer made for this form.
    template <class T>
    T* Make()
    {
        auto owned = std::make_unique<T>(this);
        T* raw = owned.get();
        Owned_.push_back(std::move(owned));
        return raw;
    }

    // Called by the native side.
    void UserMoved(int left, int top, int width, int height);
    void UserPressedEscape();
    void UserFocused(TControl* control);  // the focus moved there natively (a click)
    void UserActivated();  // the window became the active one: the focus goes back to its control

private:
    void DoCreate();  // the application runs it once construction is complete
    bool RunCloseHandler();
    void MoveFocus(TControl* control, bool native);
    void ArrangeTabOrder(const std::vector<TControl*>& order);
    void FocusActiveControl();  // the native focus goes to the active control, if the form shows

    std::vector<std::unique_ptr<TObject>> Owned_;
    bool Visible_ = false;
    bool Enabled_ = true;
    bool Modal_ = false;
    TControl* ActiveControl_ = nullptr;
    friend class TApplication;
};

class TApplication {
public:
    void Initialize();
    // Creates a form, keeps it until the program ends, and runs its OnCreate.
    template <class T>
    void CreateForm(T*& reference)
    {
        auto form = std::make_unique<T>(nullptr);
        reference = form.get();
        if (MainForm == nullptr)
            MainForm = form.get();
        Forms_.push_back(std::move(form));
        reference->DoCreate();
    }
    // Creates a form its caller owns (a window shown for a while and freed)
    // and runs its OnCreate.
    template <class T>
    std::unique_ptr<T> NewForm(TForm* owner)
    {
        auto form = std::make_unique<T>(owner);
        form->DoCreate();
        return form;
    }
    void Run();  // shows the main form and runs the message loop until it closes
    void Terminate();
    bool Terminated() const { return Terminated_; }
    void ShowException(const Exception* e);
    // True once the innermost modal form has its result: ticks that fell
    // due together with the one that closed it are not delivered.
    bool ModalEnding() const;
    void HandleException();  // shows the exception being handled, from inside a catch
    TForm* MainForm = nullptr;

private:
    std::vector<std::unique_ptr<TForm>> Forms_;
    std::vector<TForm*> ModalForms_;  // innermost last
    bool Terminated_ = false;
    friend class TForm;
};

extern TApplication* Application;
