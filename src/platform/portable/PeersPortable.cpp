// Headless peers: the platform classes keep every property themselves, so a
// peer here only notes what a user would have seen change.

#include "Desktop.h"
#include "Native.h"

namespace {

class TPortableFormPeer : public TNativePeer {
public:
    explicit TPortableFormPeer(TForm& form) : Form_(form) {}
    ~TPortableFormPeer() override { Desktop::FormShown(Form_, false); }
    TPortableFormPeer(const TPortableFormPeer&) = delete;
    TPortableFormPeer& operator=(const TPortableFormPeer&) = delete;
    void SetBounds(int, int, int, int) override {}
    void SetText(const std::string&) override {}
    void SetFont(const TFont&) override {}
    void SetVisible(bool visible) override
    {
        Desktop::RecordEvent((visible ? "show " : "hide ") + Form_.Caption());
        Desktop::FormShown(Form_, visible);
    }

private:
    TForm& Form_;
};

class TPortableControlPeer : public TNativePeer {
public:
    explicit TPortableControlPeer(TControl& control) : Control_(control) {}
    ~TPortableControlPeer() override { Desktop::ControlDestroyed(Control_); }
    TPortableControlPeer(const TPortableControlPeer&) = delete;
    TPortableControlPeer& operator=(const TPortableControlPeer&) = delete;
    void SetBounds(int, int, int, int) override {}
    void SetText(const std::string&) override {}
    void SetFont(const TFont&) override {}
    void SetVisible(bool) override {}
    void TakeFocus() override { Desktop::NativeFocusTaken(Control_); }
    void FocusChanged(bool focused) override { Desktop::DrawnFocusChanged(Control_, focused); }

private:
    TControl& Control_;
};

}  // namespace

namespace Native {

std::unique_ptr<TNativePeer> CreateFormPeer(TForm& form) { return std::make_unique<TPortableFormPeer>(form); }

std::unique_ptr<TNativePeer> CreateControlPeer(TPeerKind, TControl& control, TForm&)
{
    return std::make_unique<TPortableControlPeer>(control);
}

// As a sizeable frame with a title bar measures at 96 pixels per inch.
void FrameExtent(int& extraWidth, int& extraHeight)
{
    extraWidth = 16;
    extraHeight = 39;
}

}  // namespace Native
