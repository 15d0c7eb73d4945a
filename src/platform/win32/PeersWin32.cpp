// Real windows and common controls for the forms and their controls.

#include "Native.h"
#include "Win32Shared.h"

#include <commctrl.h>
#include <map>
#include <utility>

namespace {

constexpr DWORD FormStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr int ComboListHeight = 300;  // room for the drop-down list below the field

HFONT FontFor(const TFont& font)
{
    static std::map<std::pair<std::string, int>, HFONT> fonts;
    HFONT& handle = fonts[{font.Name, font.Height}];
    if (handle == nullptr)
        handle = CreateFontA(font.Height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                             DEFAULT_PITCH | FF_DONTCARE, font.Name.c_str());
    return handle;
}

TForm* FormOf(HWND hwnd) { return reinterpret_cast<TForm*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA)); }
TControl* ControlOf(HWND hwnd) { return reinterpret_cast<TControl*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA)); }

std::string WindowText(HWND hwnd)
{
    char text[512];
    GetWindowTextA(hwnd, text, sizeof text);
    return text;
}

// The form's own child that holds the focus, or a window inside it (the
// edit field of a combo box); null when the focus is elsewhere.
HWND FocusedChild(HWND form)
{
    HWND child = GetFocus();
    while (child != nullptr && GetParent(child) != form)
        child = GetParent(child);
    return child;
}

// The dialog manager moves the focus itself (Tab, a click): the form learns
// where it went, to give it back when the window is active again.
void NoteFocus(HWND hwnd, TForm& form)
{
    if (HWND child = FocusedChild(hwnd))
        form.UserFocused(ControlOf(child));
}

bool IsFormWindow(HWND hwnd)
{
    char name[64];
    return GetClassNameA(hwnd, name, sizeof name) > 0 && lstrcmpA(name, Win32::FormClassName()) == 0;
}

// Whether the control that has a key wants Tab itself (the dialog manager
// asks the same).
bool WantsTab(MSG& msg)
{
    const LRESULT code = SendMessageA(msg.hwnd, WM_GETDLGCODE, msg.wParam, reinterpret_cast<LPARAM>(&msg));
    return (code & (DLGC_WANTTAB | DLGC_WANTMESSAGE)) != 0;
}

void CommandFromChild(HWND child, WORD code)
{
    TControl* control = ControlOf(child);
    if (auto* button = dynamic_cast<TButton*>(control); button && code == BN_CLICKED) {
        button->Click();
    } else if (auto* combo = dynamic_cast<TComboBox*>(control)) {
        if (code == CBN_SELCHANGE) {
            const int index = static_cast<int>(SendMessageA(child, CB_GETCURSEL, 0, 0));
            combo->UserChanged(index, index >= 0 ? combo->Items()[static_cast<size_t>(index)] : "");
        } else if (code == CBN_EDITCHANGE) {
            combo->UserChanged(static_cast<int>(SendMessageA(child, CB_GETCURSEL, 0, 0)), WindowText(child));
        } else if (code == CBN_DROPDOWN || code == CBN_CLOSEUP) {
            combo->UserDroppedDown(code == CBN_DROPDOWN);
        }
    }
}

void ReportBounds(HWND hwnd, TForm& form)
{
    RECT r;
    if (IsIconic(hwnd) || !GetWindowRect(hwnd, &r))
        return;
    form.UserMoved(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

LRESULT CALLBACK FormProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    TForm* form = FormOf(hwnd);
    if (form == nullptr)
        return DefWindowProcA(hwnd, message, wParam, lParam);

    switch (message) {
    case WM_COMMAND:
        if (lParam != 0) {
            NoteFocus(hwnd, *form);
            Native::Guarded([&] { CommandFromChild(reinterpret_cast<HWND>(lParam), HIWORD(wParam)); });
        } else if (LOWORD(wParam) == IDCANCEL) {
            Native::Guarded([&] { form->UserPressedEscape(); });
        }
        return 0;
    case WM_CLOSE:
        Native::Guarded([&] { form->Close(); });
        return 0;
    case WM_ACTIVATE:
        if (LOWORD(wParam) == WA_INACTIVE)
            NoteFocus(hwnd, *form);
        break;
    case WM_SETFOCUS:  // the window was activated, or a box it owned closed
        form->UserActivated();
        return 0;
    case WM_MOVE:
    case WM_SIZE:
        ReportBounds(hwnd, *form);
        break;
    case WM_CTLCOLORSTATIC:
        SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    default:
        break;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

class TWin32Peer : public TNativePeer {
public:
    explicit TWin32Peer(HWND hwnd) : Hwnd_(hwnd) {}
    // The window forgets its object first: the messages that destroying it
    // sends (focus, activation, commands of children) find no object, which
    // may be half destroyed already, and take the default handling.
    ~TWin32Peer() override
    {
        SetWindowLongPtrA(Hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(Hwnd_);
    }
    TWin32Peer(const TWin32Peer&) = delete;
    TWin32Peer& operator=(const TWin32Peer&) = delete;

    void SetBounds(int left, int top, int width, int height) override
    {
        SetWindowPos(Hwnd_, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    void SetText(const std::string& text) override { SetWindowTextA(Hwnd_, text.c_str()); }
    void SetFont(const TFont& font) override { SendMessageA(Hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(FontFor(font)), TRUE); }
    void SetVisible(bool visible) override { ShowWindow(Hwnd_, visible ? SW_SHOW : SW_HIDE); }
    void SetEnabled(bool enabled) override { EnableWindow(Hwnd_, enabled); }
    void TakeFocus() override
    {
        if (GetFocus() != Hwnd_ && !IsChild(Hwnd_, GetFocus()))
            SetFocus(Hwnd_);
    }
    void FollowInTabOrder(TNativePeer* previous) override
    {
        HWND after = previous ? static_cast<TWin32Peer*>(previous)->Hwnd_ : HWND_TOP;
        SetWindowPos(Hwnd_, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
    HWND Handle() const { return Hwnd_; }

protected:
    HWND Hwnd_;
};

class TWin32FormPeer : public TWin32Peer {
public:
    using TWin32Peer::TWin32Peer;
    void SetVisible(bool visible) override
    {
        ShowWindow(Hwnd_, visible ? SW_SHOWNORMAL : SW_HIDE);
        if (visible)
            SetForegroundWindow(Hwnd_);
    }
};

// A label sizes itself to its text, as the windows are laid out for.
class TWin32LabelPeer : public TWin32Peer {
public:
    TWin32LabelPeer(HWND hwnd, TControl& label) : TWin32Peer(hwnd), Label_(label) {}
    // The label's place comes from the label itself, its size from the text.
    void SetBounds(int, int, int, int) override { FitToText(); }
    void SetText(const std::string& text) override
    {
        TWin32Peer::SetText(text);
        FitToText();
    }
    void SetFont(const TFont& font) override
    {
        TWin32Peer::SetFont(font);
        Font_ = FontFor(font);
        FitToText();
    }

private:
    void FitToText()
    {
        const std::string text = WindowText(Hwnd_);
        HDC dc = GetDC(Hwnd_);
        HGDIOBJ old = SelectObject(dc, Font_ ? Font_ : GetStockObject(DEFAULT_GUI_FONT));
        SIZE size{0, 0};
        GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
        TEXTMETRICA metrics;
        GetTextMetricsA(dc, &metrics);
        SelectObject(dc, old);
        ReleaseDC(Hwnd_, dc);
        const RECT before = RectInParent();
        SetWindowPos(Hwnd_, nullptr, Label_.Left(), Label_.Top(), size.cx, metrics.tmHeight,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        // The label draws on the form's background: the form repaints what
        // the old and the new text covered, or pieces of either stay.
        const RECT after = RectInParent();
        RECT both;
        UnionRect(&both, &before, &after);
        RedrawWindow(GetParent(Hwnd_), &both, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    }
    RECT RectInParent() const
    {
        RECT r{0, 0, 0, 0};
        GetWindowRect(Hwnd_, &r);
        MapWindowPoints(nullptr, GetParent(Hwnd_), reinterpret_cast<POINT*>(&r), 2);
        return r;
    }
    TControl& Label_;
    HFONT Font_ = nullptr;
};

// The focused push button is the one Enter presses, and it looks it, as the
// dialog manager makes it when Tab moves the focus.
class TWin32ButtonPeer : public TWin32Peer {
public:
    using TWin32Peer::TWin32Peer;
    void FocusChanged(bool focused) override
    {
        SendMessageA(Hwnd_, BM_SETSTYLE, focused ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
    }
};

class TWin32ComboPeer : public TWin32Peer {
public:
    using TWin32Peer::TWin32Peer;
    void SetBounds(int left, int top, int width, int height) override
    {
        TWin32Peer::SetBounds(left, top, width, height + ComboListHeight);
    }
    void AddItem(const std::string& item) override { SendMessageA(Hwnd_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str())); }
    // -1 clears the selection and the field, as the control does itself.
    void SetItemIndex(int index) override { SendMessageA(Hwnd_, CB_SETCURSEL, static_cast<WPARAM>(index), 0); }
    void SetItemHeight(int height) override { SendMessageA(Hwnd_, CB_SETITEMHEIGHT, 0, height); }
};

class TWin32ProgressPeer : public TWin32Peer {
public:
    using TWin32Peer::TWin32Peer;
    void SetText(const std::string&) override {}
    void SetRange(int min, int max) override { SendMessageA(Hwnd_, PBM_SETRANGE32, min, max); }
    void SetPosition(int position) override { SendMessageA(Hwnd_, PBM_SETPOS, position, 0); }
};

struct TChildClass {
    const char* ClassName;
    DWORD Style;
};

TChildClass ChildClassOf(TPeerKind kind)
{
    switch (kind) {
    case TPeerKind::Label:
        return {"STATIC", SS_LEFT | SS_NOPREFIX};
    case TPeerKind::Bevel:
        return {"STATIC", SS_ETCHEDFRAME};
    case TPeerKind::Button:
        return {"BUTTON", BS_PUSHBUTTON | WS_TABSTOP};
    case TPeerKind::ComboBox:
        return {"COMBOBOX", CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP};
    case TPeerKind::ProgressBar:
        return {PROGRESS_CLASSA, 0};
    case TPeerKind::Form:
        break;
    }
    return {"STATIC", 0};
}

}  // namespace

namespace Win32 {

HINSTANCE Instance() { return GetModuleHandleA(nullptr); }

const char* FormClassName() { return "BootloadUploaderForm"; }

// The form keeps the focus: before a key acts, the form learns where the
// focus is (a click moves it natively), and Tab and Shift+Tab go through
// the form. The dialog manager would move the focus behind its back and
// take the default look from a button it leaves focused (the only one in
// the upload window), so that Enter then pressed nothing.
bool TakeFormKey(HWND window, MSG& msg)
{
    if (msg.message != WM_KEYDOWN || !IsFormWindow(window) || (msg.hwnd != window && !IsChild(window, msg.hwnd)))
        return false;
    TForm* form = FormOf(window);
    if (form == nullptr)
        return false;
    NoteFocus(window, *form);
    if (msg.wParam != VK_TAB || WantsTab(msg))
        return false;
    const bool forward = (GetKeyState(VK_SHIFT) & 0x8000) == 0;
    Native::Guarded([&] { form->SelectNext(forward); });
    return true;
}

void RegisterClasses()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = FormProc;
    wc.hInstance = Instance();
    wc.hIcon = LoadIconA(Instance(), "MAINICON");
    wc.hIconSm = wc.hIcon;
    wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = FormClassName();
    RegisterClassExA(&wc);
}

}  // namespace Win32

namespace Native {

std::unique_ptr<TNativePeer> CreateFormPeer(TForm& form)
{
    Win32::RegisterClasses();
    // A form with an owner stays above it, as the upload window above the main one.
    HWND owner = form.Owner() ? static_cast<TWin32Peer*>(form.Owner()->Peer())->Handle() : nullptr;
    HWND hwnd = CreateWindowExA(WS_EX_CONTROLPARENT, Win32::FormClassName(), "", FormStyle, 0, 0, 0, 0,
                                owner, nullptr, Win32::Instance(), &form);
    return std::make_unique<TWin32FormPeer>(hwnd);
}

std::unique_ptr<TNativePeer> CreateControlPeer(TPeerKind kind, TControl& control, TForm& parent)
{
    const TChildClass child = ChildClassOf(kind);
    HWND parentHwnd = static_cast<TWin32Peer*>(parent.Peer())->Handle();
    HWND hwnd = CreateWindowExA(0, child.ClassName, "", WS_CHILD | WS_VISIBLE | child.Style, 0, 0, 0, 0,
                                parentHwnd, nullptr, Win32::Instance(), nullptr);
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&control));
    switch (kind) {
    case TPeerKind::Label:
        return std::make_unique<TWin32LabelPeer>(hwnd, control);
    case TPeerKind::Button:
        return std::make_unique<TWin32ButtonPeer>(hwnd);
    case TPeerKind::ComboBox:
        return std::make_unique<TWin32ComboPeer>(hwnd);
    case TPeerKind::ProgressBar:
        return std::make_unique<TWin32ProgressPeer>(hwnd);
    default:
        return std::make_unique<TWin32Peer>(hwnd);
    }
}

void FrameExtent(int& extraWidth, int& extraHeight)
{
    RECT r{0, 0, 0, 0};
    AdjustWindowRectEx(&r, FormStyle, FALSE, WS_EX_CONTROLPARENT);
    extraWidth = r.right - r.left;
    extraHeight = r.bottom - r.top;
}

}  // namespace Native
