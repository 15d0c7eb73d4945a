#pragma once

// The Windows serial communications functions the program uses, one call
// each, over a port handle. The Win32 side calls them as they are; the
// portable side does the same with a POSIX terminal.

#include <cstdint>

// COMMTIMEOUTS, field for field, in milliseconds.
struct TCommTimeouts {
    uint32_t ReadIntervalTimeout;
    uint32_t ReadTotalTimeoutMultiplier;
    uint32_t ReadTotalTimeoutConstant;
    uint32_t WriteTotalTimeoutMultiplier;
    uint32_t WriteTotalTimeoutConstant;
};

using TComHandle = intptr_t;  // the value of a Windows handle
constexpr TComHandle InvalidComHandle = -1;

namespace Comm {

TComHandle Open(const char* devicePath);  // read and write, no sharing, synchronous
void GetTimeouts(TComHandle port, TCommTimeouts& timeouts);
void SetTimeouts(TComHandle port, const TCommTimeouts& timeouts);
void SetLine(TComHandle port, const char* definition);  // such as "38400,N,8,1"
void SetupQueues(TComHandle port, uint32_t inputSize, uint32_t outputSize);
void SetEventChar(TComHandle port, char eventChar);  // the line's other settings stay
// The events the driver notes (EV_TXEMPTY, EV_RXFLAG); nothing waits on them.
constexpr uint32_t EventRxFlag = 0x0002;
constexpr uint32_t EventTxEmpty = 0x0004;
void SetEventMask(TComHandle port, uint32_t events);
void PurgeInput(TComHandle port);  // aborts reads in progress (Wine also discards what waits)
void DiscardInput(TComHandle port);  // discards what waits; reads go on as before
void Close(TComHandle port);

int32_t InputCount(TComHandle port);  // received bytes waiting
bool ReadByte(TComHandle port, uint8_t& byte);  // false when the read time-out passed
void WriteByte(TComHandle port, uint8_t byte);
void WriteBytes(TComHandle port, const uint8_t* bytes, uint32_t count);  // in one write

}  // namespace Comm
