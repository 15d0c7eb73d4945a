// What each of the session's port calls costs under Wine, on a pty mapped
// to COM1 whose other end sends a stream of 'N' and reads what comes: the
// calls one tick of the upload window may make (input count, one-byte read,
// discard of what waits, a frame's write), each timed over many calls.

#include "Comm.h"

#include <windows.h>

#include <cstdio>

namespace {

constexpr int Calls = 2000;

double MicrosecondsEach(LARGE_INTEGER start, LARGE_INTEGER end, LARGE_INTEGER frequency, int calls)
{
    return (end.QuadPart - start.QuadPart) * 1e6 / frequency.QuadPart / calls;
}

template <class F>
double Time(int calls, F&& call)
{
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    for (int i = 0; i < calls; ++i)
        call();
    QueryPerformanceCounter(&end);
    return MicrosecondsEach(start, end, frequency, calls);
}

}  // namespace

int main()
{
    const TComHandle port = Comm::Open("\\\\.\\COM1");
    if (port == InvalidComHandle) {
        std::printf("COM1 does not open\n");
        return 1;
    }
    TCommTimeouts timeouts = {};
    timeouts.ReadTotalTimeoutConstant = 100;
    Comm::SetTimeouts(port, timeouts);
    Comm::SetLine(port, "38400,N,8,1");
    // The peer has sent its stream by the time the count sees it all.
    for (int waited = 0; Comm::InputCount(port) < Calls && waited < 5000; waited += 10)
        Sleep(10);
    uint8_t frame[18] = {';'};
    uint8_t byte = 0;
    const double count = Time(Calls, [&] { Comm::InputCount(port); });
    const double read = Time(Calls, [&] { Comm::ReadByte(port, byte); });
    const double discard = Time(Calls, [&] { Comm::DiscardInput(port); });
    const double write = Time(Calls, [&] { Comm::WriteBytes(port, frame, sizeof frame); });
    Comm::Close(port);
    std::printf("port calls under Wine, microseconds each (%d calls):\n", Calls);
    std::printf("  input count (ClearCommError)     %7.1f\n", count);
    std::printf("  one-byte read (ReadFile)          %7.1f\n", read);
    std::printf("  discard (PurgeComm)               %7.1f\n", discard);
    std::printf("  frame write (WriteFile, 18 bytes) %7.1f\n", write);
    return 0;
}
