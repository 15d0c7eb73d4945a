#pragma once

// What each side of the platform supplies under Forms.h: a native peer per
// window or control, the timers and the message loop. Only the platform
// layer includes this header.

#include "Forms.h"

#include <memory>
#include <string>

enum class TPeerKind { Form, Label, Bevel, Button, ComboBox, ProgressBar };

// The native counterpart of a form or a control. Setters mirror properties;
// what the user does comes back through the owning object (TForm::UserMoved,
// TButton::Click, TComboBox::UserChanged...).
class TNativePeer {
public:
    virtual ~TNativePeer() = default;
    virtual void SetBounds(int left, int top, int width, int height) = 0;
    virtual void SetText(const std::string& text) = 0;
    virtual void SetFont(const TFont& font) = 0;
    virtual void SetVisible(bool visible) = 0;
    virtual void SetEnabled(bool /*enabled*/) {}
    virtual void AddItem(const std::string& /*item*/) {}
    virtual void SetItemIndex(int /*index*/) {}
    virtual void SetItemHeight(int /*height*/) {}
    virtual void SetRange(int /*min*/, int /*max*/) {}
    virtual void SetPosition(int /*position*/) {}
    // The control takes the keyboard focus natively.
    virtual void TakeFocus() {}
    // Puts the control right behind another (null: first) in the order that
    // the native side moves the focus in.
    virtual void FollowInTabOrder(TNativePeer* /*previous*/) {}
    // The control got or lost the focus, by the program or natively: its look follows.
    virtual void FocusChanged(bool /*focused*/) {}
};

namespace Native {

std::unique_ptr<TNativePeer> CreateFormPeer(TForm& form);
std::unique_ptr<TNativePeer> CreateControlPeer(TPeerKind kind, TControl& control, TForm& parent);

// The outer size of a form less its client size: frame and title bar.
void FrameExtent(int& extraWidth, int& extraHeight);

// Periodic ticks for a timer; the id is this side's own, never 0.
int StartTimer(TTimer& timer, int intervalMs);
void StopTimer(int id);

// One round of the message loop: waits for a message (or a tick) and
// dispatches it. Returns false once the loop has been asked to quit.
bool ProcessMessage();
void Quit();

// Runs a handler of the program's; what it raises is shown, as the
// application shows errors, instead of being let loose through the message
// loop (and, on Windows, the system's frames). False when it raised.
template <class F>
bool Guarded(F&& handler)
{
    try {
        handler();
        return true;
    } catch (...) {
        Application->HandleException();
        return false;
    }
}

}  // namespace Native
