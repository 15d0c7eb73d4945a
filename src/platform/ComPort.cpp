/*
 * Passes each port call straight on to SerialPort with the stored handle, adding no buffering or
 * checks.
 */
#include "ComPort.h"

int32_t TComPort::InputCount() { return SerialPort::InputCount(Handle); }

bool TComPort::ReadByte(uint8_t& byte) { return SerialPort::ReadByte(Handle, byte); }

void TComPort::WriteByte(uint8_t byte) { SerialPort::WriteByte(Handle, byte); }

// The count passed is fixed, so a frame must hold at least BlockFrameSize bytes.
void TComPort::WriteFrame(const TBlockFrame& frame) { SerialPort::WriteBytes(Handle, frame.data(), BlockFrameSize); }
