// TForm1: opening and closing the serial port for one upload session.

#include "Main.h"

#include "Dialogs.h"
#include "MainTexts.h"
#include "Comm.h"
#include "SessionPortSetup.h"

#include <cstdio>
#include <cstring>

namespace {

const char DevicePathFormat[] = "\\\\.\\COM%lld";  // the device namespace, so that COM10 and up open too
const int DeviceNamespaceLength = 4;              // "\\.\" before the port name

}  // namespace

int32_t TForm1::OpenComPort()
{
    char devicePath[512];
    // Widened: an index read from the settings file may be the largest integer.
    std::snprintf(devicePath, sizeof devicePath, DevicePathFormat, static_cast<long long>(ComPortIndex) + 1);
    std::strncpy(PortName, devicePath + DeviceNamespaceLength, sizeof PortName - 1);
    PortName[sizeof PortName - 1] = '\0';

    ComHandle = Comm::Open(devicePath);
    if (ComHandle == InvalidComHandle) {
        char message[512];
        std::snprintf(message, sizeof message, MainTexts::PortBusyFormat, PortName);
        Dialogs::ShowErrorBox(message);
        return 1;
    }

    SessionPortSetup::Apply(ComHandle, PortTimeouts, SavedTimeouts);
    return 0;
}

void TForm1::CloseComPort()
{
    // After a failed open the handle holds the invalid value, which is no
    // port (to Windows it names the current process): leave it alone.
    if (ComHandle == 0 || ComHandle == InvalidComHandle)
        return;
    SessionPortSetup::Close(ComHandle, SavedTimeouts);
    // A second close must not reach a handle that the system may have
    // given to something else by then.
    ComHandle = 0;
}
