#include "FlashSession.h"

#include "CancelKeys.h"
#include "ComPort.h"
#include "Desktop.h"
#include "Dialogs.h"
#include "FrontExit.h"
#include "SessionPort.h"
#include "Stream.h"
#include "TerminalView.h"
#include "UploadHEX.h"

namespace {

constexpr int32_t UploadStateFailed = -1;
constexpr int32_t UploadStateProgramming = 5;

bool EndBytesSent(const TUpload& window)
{
    return window.UploadState == UploadStateProgramming && window.BlockIndex >= window.BlockCount;
}

// The upload window's modal loop until the session ends or the user cancels.
int RunWindow(TUpload& window, TTerminalView& view)
{
    TCancelKeys keys;
    bool cancelled = false;
    Desktop::SetRealTime(true);
    Desktop::SetWatcher(&view);
    Desktop::SetScript([&] {
        if (!cancelled && keys.CancelAsked()) {
            cancelled = true;
            window.ButtonCancel->Click();
        }
        view.Refresh();
    });
    view.Shown();
    window.ShowModal();
    Desktop::SetScript(nullptr);
    Desktop::SetWatcher(nullptr);

    if (window.UploadState == UploadStateFailed)
        return ExitNotPrepared;
    if (EndBytesSent(window) && !cancelled) {
        view.Finished();
        return ExitOk;
    }
    view.Cancelled();
    return ExitCancelled;
}

}  // namespace

int FlashRelease(const TRelease& release, const TPortChoice& port, std::FILE* out, bool terminal)
{
    TSessionPort line(port.DevicePath);
    if (line.Handle() == InvalidComHandle) {
        ShowErrorBox(("Port " + port.Name + " can't be open !").c_str());
        return ExitPortNotOpened;
    }
    TByteStream container(release.Container, release.ContainerSize);
    TComPort sessionPort(line.Handle());

    Application->Initialize();
    TUpload window(nullptr);
    window.DoCreate();
    window.ComHandle = line.Handle();
    window.Port = &sessionPort;
    window.ResourceStream = &container;
    window.VariantChar = release.VariantChar;
    window.UploadState = 1;
    TTerminalView view(out, terminal, window);
    return RunWindow(window, view);
}
