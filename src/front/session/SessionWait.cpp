#include "SessionWait.h"

#include <poll.h>

void WaitForSessionInput(int lineFd, const TCancelKeys& keys)
{
    pollfd watch[] = {{lineFd, POLLIN, 0}, {keys.KeysDescriptor(), POLLIN, 0}, {keys.WakeDescriptor(), POLLIN, 0}};
    const int count = static_cast<int>(sizeof watch / sizeof watch[0]);
    // A descriptor of -1 is passed over by poll; an interrupted wait is a
    // wake-up like any other.
    poll(watch, count, static_cast<int>(SessionIdleWait.count()));
}
