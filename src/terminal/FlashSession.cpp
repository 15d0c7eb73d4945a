#include "FlashSession.h"

#include "CancelKeys.h"
#include "CommDescriptor.h"
#include "MessageLoop.h"
#include "Dialogs.h"
#include "FormatString.h"
#include "FrontExit.h"
#include "DescriptorLink.h"
#include "FrontTexts.h"
#include "PortLease.h"
#include "Stream.h"
#include "TerminalView.h"
#include "UnitReport.h"
#include "UploadHEX.h"

#include <cstring>

namespace {

// How the session ended, as it says; nothing while it has not.
class TSessionEnd : public TUploadObserver {
public:
    void SessionEnded(TUploadEnd how) override
    {
        Ended = true;
        How = how;
    }

    bool Ended = false;
    TUploadEnd How = TUploadEnd::Uploaded;
};

// The upload window's modal loop until the session ends, the user cancels
// or the port fails.
void RunWindow(TUpload& window, TTerminalView& view, TUnitReport& report, TCancelKeys& keys, TDescriptorLink& link)
{
    bool ended = false;
    MessageLoop::SetRealTime(true);
    MessageLoop::SetScript([&] {
        if (!ended && (link.Fault() != TLineFault::None || keys.CancelAsked())) {
            ended = true;
            window.Cancel();
        }
        view.Refresh();
        report.Refresh();
    });
    window.ShowModal();
    MessageLoop::SetScript(nullptr);
}

// Uploaded only when the end bytes went out, every byte was written and
// all of them have left the port.
int SessionResult(const TSessionEnd& end, TTerminalView& view, TCancelKeys& keys, TDescriptorLink& link,
                  const std::string& portName)
{
    if (end.Ended && end.How == TUploadEnd::OutOfStep) {
        link.DropOutput();
        return ExitOutOfStep;
    }
    if (end.Ended && end.How == TUploadEnd::NotPrepared)
        return ExitNotPrepared;
    const bool uploaded = end.Ended && end.How == TUploadEnd::Uploaded;
    if (uploaded && !keys.CancelAsked() && link.Fault() == TLineFault::None && link.Drain()) {
        view.Finished();
        return ExitOk;
    }
    link.DropOutput();
    if (link.Fault() == TLineFault::Lost) {
        Dialogs::ShowErrorBox(FormatString(FrontTexts::PortLostFormat, portName.c_str()).c_str());
        return ExitPortLost;
    }
    if (link.Fault() == TLineFault::Failed) {
        const std::string message =
            FormatString(FrontTexts::PortFailedFormat, portName.c_str(), std::strerror(link.FaultError()));
        Dialogs::ShowErrorBox(message.c_str());
        return ExitPortLost;
    }
    view.Cancelled();
    return ExitCancelled;
}

}  // namespace

int FlashRelease(const TRelease& release, const TPortToOpen& port, std::FILE* out, bool terminal, int reportFd)
{
    TPortLease lease(port.DevicePath);
    if (lease.Handle() == InvalidComHandle) {
        Dialogs::ShowErrorBox(FormatString(FrontTexts::PortBusyFormat, port.Name.c_str()).c_str());
        return ExitPortNotOpened;
    }
    TByteStream container(release.Container, release.ContainerSize);
    TCancelKeys keys;
    TDescriptorLink link(Comm::Descriptor(lease.Handle()), keys);

    Application->Initialize();
    const auto window = Application->NewForm<TUpload>(nullptr);
    window->ComHandle = lease.Handle();
    window->Port = &link;
    window->ResourceStream = &container;
    window->VariantChar = release.VariantChar;
    window->UploadState = UploadStates::Preparing;
    TTerminalView view(out, terminal);
    TUnitReport report(reportFd, view);
    TSessionEnd end;
    window->AddObserver(&report);
    window->AddObserver(&end);
    RunWindow(*window, view, report, keys, link);
    const int exitCode = SessionResult(end, view, keys, link, port.Name);
    report.Finished();
    return exitCode;
}
