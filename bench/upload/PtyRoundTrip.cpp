// How long a byte takes through a pty and back between two processes that
// each wait in poll, as the device and a host do: the part of a block's time
// that no pacing can take away. Prints the mean round trip in microseconds.

#include <chrono>
#include <cstdio>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int RoundTrips = 1000;

bool Pass(int from, int to, char& byte)
{
    pollfd p{from, POLLIN, 0};
    return ::poll(&p, 1, 1000) == 1 && ::read(from, &byte, 1) == 1 && (to < 0 || ::write(to, &byte, 1) == 1);
}

} // namespace

int main()
{
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        std::perror("openpty");
        return 1;
    }
    termios tio{};
    ::tcgetattr(slave, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave, TCSANOW, &tio);
    const pid_t echo = ::fork();
    if (echo == 0) {
        char byte = 0;
        for (int i = 0; i < RoundTrips && Pass(slave, slave, byte); ++i) {
        }
        ::_exit(0);
    }
    char byte = 'N';
    const auto start = std::chrono::steady_clock::now();
    int done = 0;
    while (done < RoundTrips && ::write(master, &byte, 1) == 1 && Pass(master, -1, byte))
        ++done;
    const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
    ::waitpid(echo, nullptr, 0);
    if (done < RoundTrips)
        return 1;
    std::printf("%.1f\n", spent.count() / RoundTrips);
    return 0;
}
