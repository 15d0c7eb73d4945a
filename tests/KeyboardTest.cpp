// The windows and the keyboard on the portable side: the focus order, the
// control that has the focus when a window shows, and where each key goes.

#include "ContainerTestSupport.h"
#include "Desktop.h"
#include "MessageLoop.h"
#include "Main.h"
#include "ProgramRun.h"
#include "UploadHEX.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Desktop::TKey;

// Desktop and Application are shared by all tests in the process, so both are set up anew before
// each one; otherwise windows or focus of an earlier test could show through.
class Keyboard : public ::testing::Test {
protected:
    void SetUp() override
    {
        Desktop::Reset();
        Application->Initialize();
    }
};

// --- focus order -------------------------------------------------------------

// Made in another order than their tab order, with controls between them
// that cannot take the focus.
struct TMixedForm : TForm {
    TMixedForm() : TForm(nullptr)
    {
        Last = Make<TButton>();
        Last->TabOrder = 2;
        // The label has the same TabOrder as the combo box, and the progress bar below the same as
        // Middle. A focus order that sorted by number alone would let them in.
        Make<TLabel>()->TabOrder = 0;
        First = Make<TComboBox>();
        First->TabOrder = 0;
        Make<TProgressBar>()->TabOrder = 1;
        Make<TBevel>();
        Middle = Make<TButton>();
        Middle->TabOrder = 1;
    }
    TButton* Last;
    TComboBox* First;
    TButton* Middle;
};

TEST_F(Keyboard, TabOrderDecidesTheFocusOrderAndShowFocusesTheFirst)
{
    TMixedForm form;
    const std::vector<TControl*> expected = {form.First, form.Middle, form.Last};
    EXPECT_EQ(form.TabOrderList(), expected);
    // Building the form doesn't give it a focused control; Show does, and only if none was set
    // before.
    EXPECT_EQ(form.ActiveControl(), nullptr);
    form.Show();
    EXPECT_EQ(form.ActiveControl(), form.First);

    std::vector<TControl*> forward, backward;
    // Three steps make a full round of the three controls, so each direction must end on First,
    // where it began.
    for (int i = 0; i < 3; ++i) {
        Desktop::PressKey(TKey::Tab);
        forward.push_back(form.ActiveControl());
    }
    for (int i = 0; i < 3; ++i) {
        Desktop::PressKey(TKey::ShiftTab);
        backward.push_back(form.ActiveControl());
    }
    EXPECT_EQ(forward, (std::vector<TControl*>{form.Middle, form.Last, form.First}));
    EXPECT_EQ(backward, (std::vector<TControl*>{form.Last, form.Middle, form.First}));
}

TEST_F(Keyboard, FocusPutElsewhereBeforeShowingStaysAndComesBackOnTheNextShow)
{
    TMixedForm form;
    form.SetActiveControl(form.Last);
    form.Show();
    EXPECT_EQ(form.ActiveControl(), form.Last);
    // From Last, Tab goes round to First, which is then the control expected after hiding and
    // showing again.
    Desktop::PressKey(TKey::Tab);
    form.Hide();
    form.Show();
    EXPECT_EQ(form.ActiveControl(), form.First);
}

TEST_F(Keyboard, TheWindowsFocusTheirFirstControlInTabOrder)
{
    TForm1 main(nullptr);
    EXPECT_EQ(main.TabOrderList(), (std::vector<TControl*>{main.ButtonUpload, main.ComboBoxComPort}));
    main.Show();
    EXPECT_EQ(main.ActiveControl(), main.ButtonUpload);

    TUpload upload(&main);
    // The progress bar is left out, which makes Cancel the only stop; Tab therefore comes back to
    // it.
    EXPECT_EQ(upload.TabOrderList(), std::vector<TControl*>{upload.ButtonCancel});
    upload.Show();
    EXPECT_EQ(upload.ActiveControl(), upload.ButtonCancel);
    Desktop::PressKey(TKey::Tab);
    EXPECT_EQ(upload.ActiveControl(), upload.ButtonCancel);
    // Each window keeps its own active control, so keys pressed in the upload window leave that of
    // the main window alone.
    EXPECT_EQ(main.ActiveControl(), main.ButtonUpload);
}

// --- key routing in the main window --------------------------------------------

enum class TFocus { Button, Combo, OpenList };

// One key press in the main window: the state before it, the key, and the state expected after it.
struct TKeyCase {
    const char* name;
    TFocus focus;
    int indexBefore;  // of the combo box
    TKey key;
    TFocus focusAfter;
    int indexAfter;
    int clicks;
    bool changed;  // ComChange ran
};

class MainKey : public Keyboard, public ::testing::WithParamInterface<TKeyCase> {};

TEST_P(MainKey, GoesToTheFocusedControl)
{
    const TKeyCase& c = GetParam();
    TForm1 main(nullptr);
    int clicks = 0;
    // Replaces the form's own handler, so a press is counted here and no upload starts.
    main.ButtonUpload->OnClick = [&](TObject*) { ++clicks; };
    main.ComboBoxComPort->SetItemIndex(c.indexBefore);
    // No index of the combo box is -100, so the value shows whether ComChange stored one. It is
    // set after the preselection, so that only the key can change it.
    main.ComPortIndex = -100;
    main.Show();
    // Show has already focused the button, so only the two combo box states need a change of
    // focus.
    if (c.focus != TFocus::Button)
        main.SetActiveControl(main.ComboBoxComPort);
    // The list is opened by key as a user would do it, which needs the focus to be on the combo
    // box first.
    if (c.focus == TFocus::OpenList)
        Desktop::PressKey(TKey::AltDown);
    // Checks the starting state, since a list that failed to open would make the results below
    // meaningless.
    ASSERT_EQ(main.ComboBoxComPort->DroppedDown(), c.focus == TFocus::OpenList);

    Desktop::PressKey(c.key);

    // The cast gives both branches of the conditional a common type; TButton* and TComboBox* alone
    // have none.
    EXPECT_EQ(main.ActiveControl(), c.focusAfter == TFocus::Button ? static_cast<TControl*>(main.ButtonUpload)
                                                                   : main.ComboBoxComPort);
    EXPECT_EQ(main.ComboBoxComPort->DroppedDown(), c.focusAfter == TFocus::OpenList);
    EXPECT_EQ(main.ComboBoxComPort->ItemIndex(), c.indexAfter);
    EXPECT_EQ(clicks, c.clicks);
    EXPECT_EQ(main.ComPortIndex, c.changed ? c.indexAfter : -100);
    if (c.changed) {
        // Item indexes count from 0 and port numbers from 1, so index 1 must read "COM2".
        EXPECT_EQ(main.ComboBoxComPort->Text(), "COM" + std::to_string(c.indexAfter + 1));
    }
}

// Indexes run from 0 to 19, and at either end the arrow neither moves nor runs ComChange. With
// index -1, both Up and Down pick item 0. In the open list Down goes from 3 to 4 and runs
// ComChange at once, before the list is closed. Enter, Escape and Alt+Down only close the list and
// keep the focus, while Tab also moves on to the button.
INSTANTIATE_TEST_SUITE_P(
    Keyboard, MainKey,
    ::testing::Values(
        TKeyCase{"EnterPressesTheButton", TFocus::Button, 0, TKey::Enter, TFocus::Button, 0, 1, false},
        TKeyCase{"SpacePressesTheButton", TFocus::Button, 0, TKey::Space, TFocus::Button, 0, 1, false},
        TKeyCase{"TabGoesToTheComboBox", TFocus::Button, 0, TKey::Tab, TFocus::Combo, 0, 0, false},
        TKeyCase{"ShiftTabGoesRoundToTheComboBox", TFocus::Button, 0, TKey::ShiftTab, TFocus::Combo, 0, 0, false},
        TKeyCase{"TabGoesRoundToTheButton", TFocus::Combo, 0, TKey::Tab, TFocus::Button, 0, 0, false},
        TKeyCase{"ArrowOnTheButtonChangesNothing", TFocus::Button, 0, TKey::Down, TFocus::Button, 0, 0, false},
        TKeyCase{"EscapeWithoutCancelButtonDoesNothing", TFocus::Button, 0, TKey::Escape, TFocus::Button, 0, 0,
                 false},
        TKeyCase{"DownPicksTheNextPort", TFocus::Combo, 0, TKey::Down, TFocus::Combo, 1, 0, true},
        TKeyCase{"UpPicksThePreviousPort", TFocus::Combo, 2, TKey::Up, TFocus::Combo, 1, 0, true},
        TKeyCase{"DownStopsAtTheLastPort", TFocus::Combo, 19, TKey::Down, TFocus::Combo, 19, 0, false},
        TKeyCase{"UpStopsAtTheFirstPort", TFocus::Combo, 0, TKey::Up, TFocus::Combo, 0, 0, false},
        TKeyCase{"DownWithoutAPortPicksTheFirst", TFocus::Combo, -1, TKey::Down, TFocus::Combo, 0, 0, true},
        TKeyCase{"UpWithoutAPortPicksTheFirst", TFocus::Combo, -1, TKey::Up, TFocus::Combo, 0, 0, true},
        TKeyCase{"EnterOnTheComboBoxPressesNothing", TFocus::Combo, 3, TKey::Enter, TFocus::Combo, 3, 0, false},
        TKeyCase{"AltDownOpensTheList", TFocus::Combo, 3, TKey::AltDown, TFocus::OpenList, 3, 0, false},
        TKeyCase{"DownInTheOpenList", TFocus::OpenList, 3, TKey::Down, TFocus::OpenList, 4, 0, true},
        TKeyCase{"EnterClosesTheList", TFocus::OpenList, 3, TKey::Enter, TFocus::Combo, 3, 0, false},
        TKeyCase{"EscapeClosesTheList", TFocus::OpenList, 3, TKey::Escape, TFocus::Combo, 3, 0, false},
        TKeyCase{"AltDownClosesTheList", TFocus::OpenList, 3, TKey::AltDown, TFocus::Combo, 3, 0, false},
        TKeyCase{"TabClosesTheListAndMovesOn", TFocus::OpenList, 3, TKey::Tab, TFocus::Button, 3, 0, false}),
    [](const ::testing::TestParamInfo<TKeyCase>& info) { return std::string(info.param.name); });

// --- the upload window ---------------------------------------------------------

struct TUploadKeyCase {
    const char* name;
    TKey key;
    bool ends;  // the modal loop ends in the round of the key
};

class UploadKey : public Keyboard, public ::testing::WithParamInterface<TUploadKeyCase> {};

TEST_P(UploadKey, CancelTakesEnterAndSpaceLikeEscape)
{
    const TUploadKeyCase& c = GetParam();
    TForm1 main(nullptr);
    Application->MainForm = &main;
    main.Show();
    const auto upload = Application->NewForm<TUpload>(&main);
    int rounds = 0;
    // The script runs once per round of the modal loop. Round 1 presses the key; a second round
    // comes only if that didn't end the loop, and then clicks Cancel so that the test can't hang.
    MessageLoop::SetScript([&] {
        if (++rounds == 1)
            Desktop::PressKey(c.key);
        else
            upload->ButtonCancel->Click();
    });
    EXPECT_EQ(upload->ShowModal(), mrCancel);
    // Both ways out return mrCancel, so the number of rounds is what tells whether the key itself
    // closed the window.
    EXPECT_EQ(rounds, c.ends ? 1 : 2);
    // The main window takes keys again, with its focus where it was.
    EXPECT_EQ(Desktop::ActiveForm(), &main);
    EXPECT_EQ(main.ActiveControl(), main.ButtonUpload);
    // main is a local object, so the pointer must be cleared before it goes out of scope.
    Application->MainForm = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Keyboard, UploadKey,
                         ::testing::Values(TUploadKeyCase{"Enter", TKey::Enter, true},
                                           TUploadKeyCase{"Space", TKey::Space, true},
                                           TUploadKeyCase{"Escape", TKey::Escape, true},
                                           TUploadKeyCase{"Tab", TKey::Tab, false},
                                           TUploadKeyCase{"Down", TKey::Down, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Enter and Space after any Tab and Shift+Tab ---------------------------------

enum class TWindow { Main, Upload };
enum class TTarget { Upload, ComPort, Cancel };  // the control the focus ends on

// A walk through one window; an empty keys list checks the focus as Show left it.
struct TFocusWalkCase {
    const char* name;
    TWindow window;
    std::vector<TKey> keys;
    TTarget focused;  // drawn focused, natively focused and the form's; Enter and Space press it if a button
};

class FocusWalk : public Keyboard, public ::testing::WithParamInterface<TFocusWalkCase> {};

// The control the user sees focused is the one the native focus is on and
// the form's, and Enter and Space act on it; the progress bar never takes it.
TEST_P(FocusWalk, EnterAndSpaceActOnTheControlDrawnFocused)
{
    const TFocusWalkCase& c = GetParam();
    TForm1 main(nullptr);
    main.Show();
    // Made for the main window cases too, because the list of controls below needs its button and
    // progress bar. It is shown only for the upload cases.
    TUpload upload(&main);
    if (c.window == TWindow::Upload) {
        upload.Show();
        // Puts the main window in the state it has under a modal window, without running a modal
        // loop.
        main.SetEnabled(false);
    }
    TForm& form = c.window == TWindow::Main ? static_cast<TForm&>(main) : upload;
    int uploads = 0, cancels = 0;
    main.ButtonUpload->OnClick = [&](TObject*) { ++uploads; };
    upload.ButtonCancel->OnClick = [&](TObject*) { ++cancels; };
    // The order must follow TTarget, whose value is used as the index: Upload 0, ComPort 1, Cancel
    // 2. The progress bar comes last and has no enumerator, so it is never the expected control.
    const std::vector<TControl*> controls = {main.ButtonUpload, main.ComboBoxComPort, upload.ButtonCancel,
                                             upload.ProgressBar};
    TControl* expected = controls[static_cast<size_t>(c.focused)];
    // Item 3 must still be selected at the end. This catches a Down that reaches the combo box
    // from under the upload window, and an Enter or Space that changes it.
    main.ComboBoxComPort->SetItemIndex(3);

    for (TKey key : c.keys)
        Desktop::PressKey(key);

    ASSERT_EQ(Desktop::ActiveForm(), &form);
    EXPECT_EQ(form.ActiveControl(), expected);
    EXPECT_EQ(Desktop::NativeFocus(), expected);
    for (TControl* control : controls) {
        // Only the controls of the window under test are compared; the other window has its own
        // focus.
        if (control->Owner() == &form) {
            EXPECT_EQ(Desktop::DrawnFocused(*control), control == expected) << "control " << control->Caption();
        }
    }
    // A focused button gets one click from Enter and one from Space. The combo box takes both
    // without a click on either button, so 0 is expected for it.
    const int presses = c.focused == TTarget::ComPort ? 0 : 2;
    Desktop::PressKey(TKey::Enter);
    Desktop::PressKey(TKey::Space);
    EXPECT_EQ(uploads, c.focused == TTarget::Upload ? presses : 0);
    EXPECT_EQ(cancels, c.focused == TTarget::Cancel ? presses : 0);
    EXPECT_EQ(main.ComboBoxComPort->ItemIndex(), 3);
    EXPECT_EQ(form.ActiveControl(), expected);
}

// MainTabFromTheOpenList goes to the combo box, opens its list, and then a single Tab both closes
// it and reaches Upload. MainShiftTabShiftTabTab visits combo box, button and combo box again. In
// the upload window each walk ends on Cancel, its only stop.
INSTANTIATE_TEST_SUITE_P(
    Keyboard, FocusWalk,
    ::testing::Values(
        TFocusWalkCase{"MainAsShown", TWindow::Main, {}, TTarget::Upload},
        TFocusWalkCase{"MainTab", TWindow::Main, {TKey::Tab}, TTarget::ComPort},
        TFocusWalkCase{"MainTabTab", TWindow::Main, {TKey::Tab, TKey::Tab}, TTarget::Upload},
        TFocusWalkCase{"MainShiftTab", TWindow::Main, {TKey::ShiftTab}, TTarget::ComPort},
        TFocusWalkCase{"MainTabShiftTab", TWindow::Main, {TKey::Tab, TKey::ShiftTab}, TTarget::Upload},
        TFocusWalkCase{"MainShiftTabShiftTabTab", TWindow::Main, {TKey::ShiftTab, TKey::ShiftTab, TKey::Tab},
                       TTarget::ComPort},
        TFocusWalkCase{"MainTabFromTheOpenList", TWindow::Main, {TKey::Tab, TKey::AltDown, TKey::Tab},
                       TTarget::Upload},
        TFocusWalkCase{"UploadAsShown", TWindow::Upload, {}, TTarget::Cancel},
        TFocusWalkCase{"UploadTab", TWindow::Upload, {TKey::Tab}, TTarget::Cancel},
        TFocusWalkCase{"UploadShiftTab", TWindow::Upload, {TKey::ShiftTab}, TTarget::Cancel},
        TFocusWalkCase{"UploadTabShiftTabTab", TWindow::Upload, {TKey::Tab, TKey::ShiftTab, TKey::Tab},
                       TTarget::Cancel},
        TFocusWalkCase{"UploadTabTabDown", TWindow::Upload, {TKey::Tab, TKey::Tab, TKey::Down},
                       TTarget::Cancel}),
    [](const ::testing::TestParamInfo<TFocusWalkCase>& info) { return std::string(info.param.name); });

// Back from the upload window, the main window's control has the native
// focus again, and Enter presses it.
TEST_F(Keyboard, TheMainWindowGetsTheFocusBackFromTheUploadWindow)
{
    TForm1 main(nullptr);
    main.Show();
    // Moves the focus off the button, which Show picks by itself, so that a restored focus can be
    // told from a newly chosen one.
    Desktop::PressKey(TKey::Tab);
    int uploads = 0;
    main.ButtonUpload->OnClick = [&](TObject*) { ++uploads; };
    {
        TUpload upload(&main);
        upload.Show();
        main.SetEnabled(false);
        Desktop::PressKey(TKey::Tab);
        EXPECT_EQ(Desktop::NativeFocus(), upload.ButtonCancel);
        upload.Hide();
        main.SetEnabled(true);
    }
    // From the combo box, Shift+Tab leads to the button. Had the main window fallen back to its
    // first control, the same key would end on the combo box and Enter would press nothing.
    Desktop::PressKey(TKey::ShiftTab);
    EXPECT_EQ(Desktop::NativeFocus(), main.ButtonUpload);
    Desktop::PressKey(TKey::Enter);
    EXPECT_EQ(uploads, 1);
}

// Keys reach only the window on top: under the upload window the main one
// is disabled.
TEST_F(Keyboard, KeysGoToTheShownWindowThatTakesInput)
{
    EXPECT_EQ(Desktop::ActiveForm(), nullptr);
    TForm1 main(nullptr);
    main.Show();
    TUpload upload(&main);
    upload.Show();
    main.SetEnabled(false);
    EXPECT_EQ(Desktop::ActiveForm(), &upload);
    upload.Hide();
    // Hiding the upload window isn't enough: the main window is still disabled, so no window takes
    // keys until it is enabled again.
    EXPECT_EQ(Desktop::ActiveForm(), nullptr);
    main.SetEnabled(true);
    EXPECT_EQ(Desktop::ActiveForm(), &main);
}

// --- the whole program ---------------------------------------------------------

// COM1 leads nowhere: a press of Upload shows the port's message.
TProgramRun RunWithKeys(const std::vector<TKey>& keys)
{
    const std::string prefix = MakeFreshPrefix();
    mkdir((prefix + "/dosdevices").c_str(), 0755);
    // The link exists but its target doesn't, so opening COM1 fails in the same way on each
    // machine, whatever ports it has.
    symlink((prefix + "/no-such-tty").c_str(), (prefix + "/dosdevices/com1").c_str());
    std::vector<uint8_t> container = MakeEmptyContainer();
    container[VariantCharOffset] = '1';
    return RunProgram([&] {
        Desktop::SetResource("HEX_FILE", "HEX", container);
        // The script holds its own copy of the keys. It sends them all in one round and then
        // closes the main window, so the program ends without further input.
        MessageLoop::SetScript([keys] {
            for (TKey key : keys)
                Desktop::PressKey(key);
            Form1->Close();
        });
    });
}

TEST_F(Keyboard, TabAndDownPickThePortThatClosingStores)
{
    // Tab leaves the Upload button for the combo box, and two Downs go from COM1 over COM2 to
    // COM3. The stored value is the port number 3, not the item index 2.
    const TProgramRun run = RunWithKeys({TKey::Tab, TKey::Down, TKey::Down});
    EXPECT_NE(std::find(run.Events.begin(), run.Events.end(), "ini-write BOOTLOADER ComPort=3"), run.Events.end());
}

TEST_F(Keyboard, EnterOnTheMainWindowPressesUpload)
{
    // No Tab is needed, as the Upload button has the focus when the window shows. Comparing the
    // whole list also proves that the failed open is reported just once.
    const TProgramRun run = RunWithKeys({TKey::Enter});
    EXPECT_EQ(run.MessageBoxes, std::vector<std::string>{"Port COM1 can't be open !"});
}

}  // namespace
