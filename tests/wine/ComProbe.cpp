// Runs the program's serial port calls on one COM port under Wine and
// prints what the port reports, one "key=value" line each, for
// com-probe-test.sh to check.
//
//   ComProbe N   opens \\.\COMN, gives it time-outs of its own, then
//                configures it as an upload does, reads what the peer has
//                sent, writes "Y" and one block frame, and closes it as an
//                upload does.

#include "Comm.h"
#include "SessionPortSetup.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {

void PrintTimeouts(const char* key, const TCommTimeouts& t)
{
    std::printf("%s=%u,%u,%u,%u,%u\n", key, unsigned(t.ReadIntervalTimeout), unsigned(t.ReadTotalTimeoutMultiplier),
                unsigned(t.ReadTotalTimeoutConstant), unsigned(t.WriteTotalTimeoutMultiplier),
                unsigned(t.WriteTotalTimeoutConstant));
}

// Wine keeps no event character (a terminal has none), so the DCB is read
// as the platform layer hands it to SetCommState: the probe's import of it
// is pointed at a recorder that passes the call on.
extern "C" void* ImportedSetCommState __asm__("__imp__SetCommState@8");
using TSetCommState = BOOL(WINAPI*)(HANDLE, LPDCB);
TSetCommState SystemSetCommState = nullptr;
char LastEventChar = 0;

BOOL WINAPI RecordingSetCommState(HANDLE port, LPDCB line)
{
    LastEventChar = line->EvtChar;
    return SystemSetCommState(port, line);
}

void RecordSetCommState()
{
    DWORD protection = 0;
    VirtualProtect(&ImportedSetCommState, sizeof ImportedSetCommState, PAGE_READWRITE, &protection);
    SystemSetCommState = reinterpret_cast<TSetCommState>(ImportedSetCommState);
    ImportedSetCommState = reinterpret_cast<void*>(&RecordingSetCommState);
}

void PrintLine(TComHandle port)
{
    DCB line = {};
    line.DCBlength = sizeof line;
    GetCommState(reinterpret_cast<HANDLE>(port), &line);
    std::printf("line=BaudRate:%lu ByteSize:%u Parity:%u StopBits:%u\n", static_cast<unsigned long>(line.BaudRate),
                unsigned(line.ByteSize), unsigned(line.Parity), unsigned(line.StopBits));
    DWORD events = 0;
    GetCommMask(reinterpret_cast<HANDLE>(port), &events);
    std::printf("eventmask=%lu\n", static_cast<unsigned long>(events));
}

// The port's own time-outs, different from the session's, so that the
// probe can tell whether closing wrote them back. Wine keeps time-outs per
// handle, so they are given and read back on the one handle.
const TCommTimeouts OwnTimeouts = {7, 8, 9, 10, 11};

void RunSession(TComHandle port)
{
    TCommTimeouts saved = {};
    TCommTimeouts session = {};
    SessionPortSetup::Apply(port, session, saved);
    PrintTimeouts("saved", saved);

    TCommTimeouts applied = {};
    Comm::GetTimeouts(port, applied);
    PrintTimeouts("session", applied);
    PrintLine(port);
    std::printf("eventchar=%02X\n", unsigned(static_cast<unsigned char>(LastEventChar)));

    Sleep(200);  // lets the peer's bytes arrive
    std::printf("inputcount=%d\n", int(Comm::InputCount(port)));
    std::printf("read=");
    uint8_t byte;
    while (Comm::ReadByte(port, byte))
        std::printf("%02X", unsigned(byte));
    std::printf("\n");

    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    const bool got = Comm::ReadByte(port, byte);
    QueryPerformanceCounter(&end);
    const long long elapsedMs = (end.QuadPart - start.QuadPart) * 1000 / frequency.QuadPart;
    std::printf("emptyread=%d,%lld\n", got ? 1 : 0, elapsedMs);

    uint8_t frame[18];
    frame[0] = ';';
    for (int i = 1; i <= 16; ++i)
        frame[i] = 0xFF;
    frame[17] = 0xF0;
    Comm::WriteByte(port, 'Y');
    Comm::WriteBytes(port, frame, sizeof frame);

    // What closing writes back, read on the handle before it goes.
    Comm::SetTimeouts(port, saved);
    TCommTimeouts restored = {};
    Comm::GetTimeouts(port, restored);
    PrintTimeouts("restored", restored);
    SessionPortSetup::Close(port, saved);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: ComProbe N\n");
        return 2;
    }
    char path[512];
    std::snprintf(path, sizeof path, "\\\\.\\COM%d", std::atoi(argv[1]));

    const TComHandle port = Comm::Open(path);
    if (port == InvalidComHandle) {
        std::printf("open=failed,%lu\n", static_cast<unsigned long>(GetLastError()));
        return 0;
    }
    std::printf("open=ok\n");
    RecordSetCommState();
    TCommTimeouts initial = {};
    Comm::GetTimeouts(port, initial);
    PrintTimeouts("initial", initial);
    Comm::SetTimeouts(port, OwnTimeouts);
    RunSession(port);
    std::fflush(stdout);
    return 0;
}
