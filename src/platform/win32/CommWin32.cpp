/*
 * Drives a serial port through blocking Win32 calls on a handle that callers hold as a TComHandle.
 * Open yields the handle that the other functions take, and Close ends its use. Line settings and
 * the event character share the port's DCB, so each is changed by reading the current block,
 * altering it and writing it back.
 */
#include "Comm.h"

#include <windows.h>

namespace {

HANDLE AsHandle(TComHandle port) { return reinterpret_cast<HANDLE>(port); }

COMMTIMEOUTS ToWin32(const TCommTimeouts& timeouts)
{
    COMMTIMEOUTS result;
    result.ReadIntervalTimeout = timeouts.ReadIntervalTimeout;
    result.ReadTotalTimeoutMultiplier = timeouts.ReadTotalTimeoutMultiplier;
    result.ReadTotalTimeoutConstant = timeouts.ReadTotalTimeoutConstant;
    result.WriteTotalTimeoutMultiplier = timeouts.WriteTotalTimeoutMultiplier;
    result.WriteTotalTimeoutConstant = timeouts.WriteTotalTimeoutConstant;
    return result;
}

}  // namespace

namespace Comm {

TComHandle Open(const char* devicePath)
{
    // Share mode 0 keeps the port exclusive while it is open. Without the overlapped flag, reads
    // and writes block until done or until the port's timeouts expire.
    const HANDLE port = CreateFileA(devicePath, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
    return reinterpret_cast<TComHandle>(port);  // INVALID_HANDLE_VALUE is InvalidComHandle
}

void GetTimeouts(TComHandle port, TCommTimeouts& timeouts)
{
    // Zeroed first, so a failed query reports all timeouts as 0.
    COMMTIMEOUTS read = {};
    GetCommTimeouts(AsHandle(port), &read);
    timeouts.ReadIntervalTimeout = read.ReadIntervalTimeout;
    timeouts.ReadTotalTimeoutMultiplier = read.ReadTotalTimeoutMultiplier;
    timeouts.ReadTotalTimeoutConstant = read.ReadTotalTimeoutConstant;
    timeouts.WriteTotalTimeoutMultiplier = read.WriteTotalTimeoutMultiplier;
    timeouts.WriteTotalTimeoutConstant = read.WriteTotalTimeoutConstant;
}

void SetTimeouts(TComHandle port, const TCommTimeouts& timeouts)
{
    COMMTIMEOUTS applied = ToWin32(timeouts);
    SetCommTimeouts(AsHandle(port), &applied);
}

void SetLine(TComHandle port, const char* definition)
{
    DCB line = {};
    line.DCBlength = 28;
    // The definition string is laid over the port's current settings.
    GetCommState(AsHandle(port), &line);
    BuildCommDCBA(definition, &line);
    SetCommState(AsHandle(port), &line);
}

void SetupQueues(TComHandle port, uint32_t inputSize, uint32_t outputSize)
{
    SetupComm(AsHandle(port), inputSize, outputSize);
}

void SetEventChar(TComHandle port, char eventChar)
{
    DCB line = {};
    line.DCBlength = sizeof line;
    // Without the current state, the write below would apply an otherwise zeroed block to the
    // port.
    if (!GetCommState(AsHandle(port), &line))
        return;
    line.EvtChar = eventChar;
    SetCommState(AsHandle(port), &line);
}

void SetEventMask(TComHandle port, uint32_t events) { SetCommMask(AsHandle(port), events); }

// Ends reads still pending; bytes already queued are left to DiscardInput.
void PurgeInput(TComHandle port) { PurgeComm(AsHandle(port), PURGE_RXABORT); }

void DiscardInput(TComHandle port) { PurgeComm(AsHandle(port), PURGE_RXCLEAR); }

void Close(TComHandle port) { CloseHandle(AsHandle(port)); }

int32_t InputCount(TComHandle port)
{
    DWORD errors = 0;
    COMSTAT status = {};
    // This call also clears the port's error state; the error flags it returns are dropped here.
    if (!ClearCommError(AsHandle(port), &errors, &status))
        return 0;
    return static_cast<int32_t>(status.cbInQue);
}

bool ReadByte(TComHandle port, uint8_t& byte)
{
    DWORD read = 0;
    // A read that times out still succeeds but delivers 0 bytes, so the count decides too.
    return ReadFile(AsHandle(port), &byte, 1, &read, NULL) && read == 1;
}

void WriteByte(TComHandle port, uint8_t byte)
{
    DWORD written = 0;
    WriteFile(AsHandle(port), &byte, 1, &written, NULL);
}

void WriteBytes(TComHandle port, const uint8_t* bytes, uint32_t count)
{
    DWORD written = 0;
    WriteFile(AsHandle(port), bytes, count, &written, NULL);
}

}  // namespace Comm
