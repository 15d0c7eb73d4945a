// Headless peers: the platform classes keep every property themselves, so a
// peer here only notes what a user would have seen change.

#include "Desktop.h"
#include "Native.h"

namespace {

class TPortableFormPeer : public TNativePeer {
public:
    explicit TPortableFormPeer(TForm& form) : Form_(form) {}
    void SetBounds(int, int, int, int) override {}
    void SetText(const std::string&) override {}
    void SetFont(const TFont&) override {}
    void SetVisible(bool visible) override
    {
        Desktop::RecordEvent((visible ? "show " : "hide ") + Form_.Caption());
    }

private:
    TForm& Form_;
};

class TPortableControlPeer : public TNativePeer {
public:
    void SetBounds(int, int, int, int) override {}
    void SetText(const std::string&) override {}
    void SetFont(const TFont&) override {}
    void SetVisible(bool) override {}
};

}  // namespace

namespace Native {

std::unique_ptr<TNativePeer> CreateFormPeer(TForm& form) { return std::make_unique<TPortableFormPeer>(form); }

std::unique_ptr<TNativePeer> CreateControlPeer(TPeerKind, TControl&, TForm&)
{
    return std::make_unique<TPortableControlPeer>();
}

// As a sizeable frame with a title bar measures at 96 pixels per inch.
void FrameExtent(int& extraWidth, int& extraHeight)
{
    extraWidth = 16;
    extraHeight = 39;
}

}  // namespace Native
