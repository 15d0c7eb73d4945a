/*
 * Notes input after the wrapped call and writes on both sides of it, so 'w' to 'e' spans the write
 * itself.
 */
#include "TimedLink.h"

#include "Timing.h"

int32_t TTimedLink::InputCount()
{
    const int32_t waiting = Link_.InputCount();
    // Polls that find nothing leave no note, so idle polling does not use up the record's room.
    if (waiting > 0)
        Timing::Note('C', waiting);
    return waiting;
}

bool TTimedLink::ReadByte(uint8_t& byte)
{
    const bool read = Link_.ReadByte(byte);
    if (read)
        Timing::Note('r', byte);
    return read;
}

void TTimedLink::WriteByte(uint8_t byte)
{
    Timing::Note('w', 1);
    Link_.WriteByte(byte);
    Timing::Note('e');
}

void TTimedLink::WriteFrame(const TBlockFrame& frame)
{
    Timing::Note('w', BlockFrameSize);
    Link_.WriteFrame(frame);
    Timing::Note('e');
}
