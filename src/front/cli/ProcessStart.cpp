#include "ProcessStart.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

void PrepareProcess()
{
    for (int standard = STDIN_FILENO; standard <= STDERR_FILENO; ++standard) {
        if (fcntl(standard, F_GETFD) != -1)
            continue;
        // The lowest free number: this one, as the ones below are open.
        const int none = open("/dev/null", O_RDWR | O_NOCTTY);
        if (none >= 0 && none != standard) {
            dup2(none, standard);
            close(none);
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}
