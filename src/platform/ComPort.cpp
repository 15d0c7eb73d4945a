#include "ComPort.h"

int32_t TComPort::InputCount() { return Com::InputCount(Handle); }

bool TComPort::ReadByte(uint8_t& byte) { return Com::ReadByte(Handle, byte); }

void TComPort::DiscardInput() { Com::DiscardInput(Handle); }

void TComPort::WriteByte(uint8_t byte) { Com::WriteByte(Handle, byte); }

void TComPort::WriteFrame(const TBlockFrame& frame) { Com::WriteBytes(Handle, frame.data(), BlockFrameSize); }
