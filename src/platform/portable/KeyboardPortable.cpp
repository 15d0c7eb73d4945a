// The keyboard and the native focus as a test plays them: the windows that
// show, the control that has the focus, and what each key does there.

#include "Desktop.h"
#include "DesktopParts.h"

#include <algorithm>

namespace {

struct TKeyboardState {
    std::vector<TForm*> ShownForms;  // oldest first
    TControl* NativeFocus = nullptr;
    std::vector<const TControl*> DrawnFocused;
};

TKeyboardState& State() { return DesktopParts::StateOf<TKeyboardState>(); }

// Up and Down in a combo box: the entry before or after, none past the
// ends; from no entry, either picks the first.
void StepThroughList(TComboBox& combo, int step)
{
    const int count = static_cast<int>(combo.Items().size());
    const int index = combo.ItemIndex() < 0 ? 0 : std::clamp(combo.ItemIndex() + step, 0, count - 1);
    if (count > 0 && index != combo.ItemIndex())
        combo.UserChanged(index, combo.Items()[static_cast<size_t>(index)]);
}

// An open list takes every key: arrows step through it, Enter, Esc and
// Alt+Down close it, Tab closes it as the focus leaves.
void KeyToOpenList(TForm& form, TComboBox& combo, Desktop::TKey key)
{
    using Desktop::TKey;
    if (key == TKey::Up || key == TKey::Down) {
        StepThroughList(combo, key == TKey::Down ? 1 : -1);
        return;
    }
    if (key != TKey::Space)
        combo.UserDroppedDown(false);
    if (key == TKey::Tab || key == TKey::ShiftTab)
        form.SelectNext(key == TKey::Tab);
}

// What the focused control does with a key, as the Windows control does.
void KeyToControl(TControl& control, Desktop::TKey key)
{
    using Desktop::TKey;
    if (auto* button = dynamic_cast<TButton*>(&control)) {
        if (key == TKey::Enter || key == TKey::Space)
            button->Click();
    } else if (auto* combo = dynamic_cast<TComboBox*>(&control)) {
        if (key == TKey::Up || key == TKey::Down)
            StepThroughList(*combo, key == TKey::Down ? 1 : -1);
        else if (key == TKey::AltDown)
            combo->UserDroppedDown(true);
    }
}

// The control of the form that has the native focus. A form whose control
// does not have it has just become the active window, which gives the
// focus back to its control.
TControl* NativeFocusIn(TForm& form)
{
    if (State().NativeFocus == nullptr || State().NativeFocus->Owner() != &form)
        form.UserActivated();
    TControl* focused = State().NativeFocus;
    return focused != nullptr && focused->Owner() == &form ? focused : nullptr;
}

}  // namespace

void DesktopParts::ResetKeyboard() { State() = TKeyboardState{}; }

namespace Desktop {

void PressKey(TKey key)
{
    TForm* form = ActiveForm();
    if (form == nullptr)
        return;
    TControl* focused = NativeFocusIn(*form);
    auto* combo = dynamic_cast<TComboBox*>(focused);
    if (combo != nullptr && combo->DroppedDown()) {
        KeyToOpenList(*form, *combo, key);
        return;
    }
    if (key == TKey::Tab || key == TKey::ShiftTab)
        form->SelectNext(key == TKey::Tab);
    else if (key == TKey::Escape)
        form->UserPressedEscape();
    else if (focused != nullptr)
        KeyToControl(*focused, key);
}

void FormShown(TForm& form, bool shown)
{
    std::vector<TForm*>& forms = State().ShownForms;
    forms.erase(std::remove(forms.begin(), forms.end(), &form), forms.end());
    if (shown)
        forms.push_back(&form);
}

TForm* ActiveForm()
{
    const std::vector<TForm*>& forms = State().ShownForms;
    return !forms.empty() && forms.back()->Enabled() ? forms.back() : nullptr;
}

TControl* NativeFocus() { return State().NativeFocus; }

bool DrawnFocused(const TControl& control)
{
    const auto& drawn = State().DrawnFocused;
    return std::find(drawn.begin(), drawn.end(), &control) != drawn.end();
}

void NativeFocusTaken(TControl& control) { State().NativeFocus = &control; }

void DrawnFocusChanged(const TControl& control, bool focused)
{
    auto& drawn = State().DrawnFocused;
    drawn.erase(std::remove(drawn.begin(), drawn.end(), &control), drawn.end());
    if (focused)
        drawn.push_back(&control);
}

void ControlDestroyed(const TControl& control)
{
    if (State().NativeFocus == &control)
        State().NativeFocus = nullptr;
    DrawnFocusChanged(control, false);
}

}  // namespace Desktop
