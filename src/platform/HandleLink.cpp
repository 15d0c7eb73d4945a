/*
 * Carries the session's reads and writes straight to Comm; a frame goes out in one call of
 * BlockFrameSize bytes.
 */
#include "HandleLink.h"

int32_t THandleLink::InputCount() { return Comm::InputCount(Handle); }

bool THandleLink::ReadByte(uint8_t& byte) { return Comm::ReadByte(Handle, byte); }

void THandleLink::WriteByte(uint8_t byte) { Comm::WriteByte(Handle, byte); }

void THandleLink::WriteFrame(const TBlockFrame& frame) { Comm::WriteBytes(Handle, frame.data(), BlockFrameSize); }
