// The press of the Upload button: one session with the device, inside a
// modal upload window.

#include "Main.h"

#include "HandleLink.h"
#include "TimedLink.h"
#include "Timing.h"
#include "UploadHEX.h"

#include <memory>
#include <string>

void TForm1::Upload(TObject*)
{
    if (OpenComPort() != 0)
        return;
    if (!ResourceStream) {
        CloseComPort();
        return;
    }

    // The record starts before the window's timer and ends after it has
    // stopped: the timer's own thread notes each tick.
    Timing::StartFromEnvironment();
    auto window = Application->NewForm<TUpload>(this);
    window->SetLeft(Left() + (Width() - window->Width()) / 2);
    window->SetTop(Top() + 60);
    FitFormToMonitor(*window);

    THandleLink link(ComHandle);  // the session's side of the handle, for the session's span
    TTimedLink timedLink(link);
    window->ComHandle = ComHandle;
    window->ResourceStream = ResourceStream.get();
    window->VariantChar = VariantChar;
    window->Session.Begin(Timing::Recording() ? &timedLink : static_cast<TDeviceLink*>(&link),
                          window->ResourceStream, window->VariantChar);
    window->ShowModal();
    window->Session.Stop();
    CloseComPort();
    window.reset();
    std::string timingError;
    Timing::Finish(timingError);  // a benchmark's record: it looks for the file itself
}
