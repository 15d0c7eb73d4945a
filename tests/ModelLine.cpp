/*
 * Simulates a unit and its serial line as queues of timed bytes. The host's writes enter ToUnit_
 * with their arrival times; RunUntil repeatedly asks NextEvent for the earliest event and lets
 * Step carry out one. Answers go through Reply and Emit onto Wire_, then through the adapter into
 * ToHost_, where ReadByte finds them once Now has reached their time. RunUntil does not move Now,
 * so the caller sets the clock as well as running the line.
 */
#include "ModelLine.h"

#include <algorithm>

namespace {

constexpr int ModelBlockSize = 16;
constexpr size_t AdapterBufferBytes = 62;  // a 64-byte USB packet less its two status bytes

int64_t Earliest(int64_t a, int64_t b) { return a < b ? a : b; }

}  // namespace

// Flash starts as 0xA5 rather than erased: programming ANDs into it, so a block written without an
// erase before it keeps the zero bits of 0xA5 and differs from the data sent.
TModelLine::TModelLine(const TUnitBehaviour& behaviour)
    : Flash(ModelAppBlocks * ModelBlockSize, 0xA5), B_(behaviour)
{
    if (B_.SwitchedOnAt > 0) {
        State_ = TState::Off;
        OnAgainAt_ = B_.SwitchedOnAt;
    }
}

// Inserted by time, behind bytes of the same time, because InputCount and ReadByte stop at the
// first byte later than Now.
void TModelLine::ArriveAtHost(int64_t at, uint8_t byte)
{
    auto place = ToHost_.end();
    while (place != ToHost_.begin() && (place - 1)->At > at)
        --place;
    ToHost_.insert(place, {at, byte});
}

int32_t TModelLine::InputCount()
{
    int32_t count = 0;
    for (const TTimed& byte : ToHost_) {
        if (byte.At > Now)
            break;
        ++count;
    }
    return count;
}

bool TModelLine::ReadByte(uint8_t& byte)
{
    if (ToHost_.empty() || ToHost_.front().At > Now)
        return false;
    byte = ToHost_.front().Byte;
    ToHost_.pop_front();
    return true;
}

void TModelLine::WriteByte(uint8_t byte)
{
    HostLog += static_cast<char>(byte);
    Write(&byte, 1, false);
}

void TModelLine::WriteFrame(const TBlockFrame& frame)
{
    HostLog += '#';
    Write(frame.data(), frame.size(), true);
}

// The host's bytes cross the line one after another from now on.
void TModelLine::Write(const uint8_t* bytes, size_t count, bool frame)
{
    for (size_t i = 0; i < count; ++i) {
        // A byte starts when the line is free, not before Now: two bytes written at 0 arrive at
        // 260 and 520.
        const int64_t arrives = std::max(Now, HostLineFree_) + ModelByteMicros;
        HostLineFree_ = arrives;
        // A lost byte has already taken its time on the line, so the bytes after it arrive no
        // earlier. The count starts at 0 and runs over commands and frames alike.
        if (HostBytes_++ == B_.LoseHostByte) {
            LostFrameLead = frame && i == 0;
            continue;
        }
        ToUnit_.push_back({arrives, bytes[i]});
    }
}

int64_t TModelLine::UnitReadyAt() const
{
    if (ToUnit_.empty())
        return INT64_MAX;
    // A unit that is off loses what arrives; a busy one reads it when done.
    return State_ == TState::Off ? ToUnit_.front().At : std::max(ToUnit_.front().At, BusyUntil_);
}

// Each time offered here needs a branch in Step that takes it under the same condition. Otherwise
// Step would change nothing and RunUntil would get the same time again without end.
int64_t TModelLine::NextEvent() const
{
    int64_t next = UnitReadyAt();
    if (State_ == TState::Announcing)
        next = Earliest(next, NextAnnounce_);
    if (State_ == TState::Off)
        next = Earliest(next, OnAgainAt_);
    if (InFrame_)
        next = Earliest(next, FrameDeadline_);
    if (!Scheduled_.empty())
        next = Earliest(next, Scheduled_.front().At);
    if (!Wire_.empty())
        next = Earliest(next, Wire_.front().At);
    if (!Held_.empty())
        next = Earliest(next, HoldStart_ + B_.AdapterLatency);
    return next;
}

int64_t TModelLine::NextArrival() const
{
    for (const TTimed& byte : ToHost_)
        if (byte.At > Now)
            return byte.At;
    return INT64_MAX;
}

void TModelLine::RunUntil(int64_t t)
{
    for (int64_t next = NextEvent(); next <= t; next = NextEvent())
        Step(next);
}

// One event due at `at`.
void TModelLine::Step(int64_t at)
{
    // The order of the branches settles events due at the same time. The frame deadline comes
    // before the unit's input, so a byte arriving exactly on the deadline finds the frame dropped
    // and is read as a command.
    if (State_ == TState::Off && OnAgainAt_ <= at) {
        OnAgainAt_ = INT64_MAX;
        State_ = TState::Announcing;
        Announce(at);
    } else if (!Wire_.empty() && Wire_.front().At <= at) {
        const TTimed byte = Wire_.front();
        Wire_.pop_front();
        EnterAdapter(byte.Byte, at);
    } else if (!Held_.empty() && HoldStart_ + B_.AdapterLatency <= at) {
        ReleaseAdapter(at);
    } else if (!Scheduled_.empty() && Scheduled_.front().At <= at) {
        const TTimed byte = Scheduled_.front();
        Scheduled_.pop_front();
        Emit(byte.Byte, at);
    } else if (State_ == TState::Announcing && NextAnnounce_ <= at) {
        Announce(at);
    } else if (InFrame_ && FrameDeadline_ <= at) {
        // The line went quiet inside a frame: dropped, and asked for again.
        InFrame_ = false;
        FrameDeadline_ = INT64_MAX;
        Reply("X", 'X', at);
    } else if (UnitReadyAt() <= at) {
        const TTimed byte = ToUnit_.front();
        ToUnit_.pop_front();
        Receive(byte.Byte, at);
    }
}

void TModelLine::Receive(uint8_t byte, int64_t at)
{
    switch (State_) {
    case TState::Off:
    case TState::Finished: return;
    case TState::Announcing:
        // Until it hears 'Y' an announcing unit ignores what arrives, such as the rest of a frame
        // cut short by a restart.
        if (byte != 'Y')
            return;
        if (B_.ResetOnFirstY && !ResetDone_) {
            ResetDone_ = true;
            Restart(at);
            return;
        }
        NextAnnounce_ = INT64_MAX;
        if (B_.StraightToProgram) {
            // erases on its own
            std::fill(Flash.begin(), Flash.end(), 0xFF);
            State_ = TState::Programming;
            Count = 0;
            // The page size follows high byte first: 128 is sent as 'P', 0x00, 0x80.
            Reply(std::string("P") + static_cast<char>(B_.PageSize >> 8) + static_cast<char>(B_.PageSize & 0xFF), 'P',
                  at);
            return;
        }
        State_ = TState::Connected;
        Reply("O", 'O', at);
        return;
    default:
        if (InFrame_)
            ReceiveFrameByte(byte, at);
        else
            ReceiveCommand(byte, at);
    }
}

void TModelLine::ReceiveCommand(uint8_t byte, int64_t at)
{
    // Only two 'E' in a row finish the session. Another byte cancels the first 'E' and is still
    // handled as a command below, so 'E' then 'P' starts programming.
    if (EndPending_) {
        EndPending_ = false;
        if (byte == 'E') {
            EndBytesHeard = 2;
            State_ = TState::Finished;
            return;
        }
    }
    switch (byte) {
    case 'Y':
        if (B_.AnswerEveryY)
            Reply("O", 'O', at);
        break;
    case 'D':
        std::fill(Flash.begin(), Flash.end(), 0xFF);
        Reply("D", 'D', at);
        break;
    case 'P':
        Count = 0;
        State_ = TState::Programming;
        Reply(std::string("P") + static_cast<char>(B_.PageSize >> 8) + static_cast<char>(B_.PageSize & 0xFF), 'P', at);
        break;
    case ';':
        InFrame_ = true;
        // The lead byte is kept, which puts the data at indexes 1 to 16 and the checksum at 17.
        Frame_.assign(1, byte);
        FrameDeadline_ = at + B_.FrameGap;
        break;
    case 'E': EndPending_ = true; break;
    default: break;
    }
}

void TModelLine::ReceiveFrameByte(uint8_t byte, int64_t at)
{
    // Inside a frame every value is data, ';' and 'E' included, and each byte starts the quiet
    // time afresh.
    Frame_.push_back(byte);
    FrameDeadline_ = at + B_.FrameGap;
    if (Frame_.size() == BlockFrameSize)
        JudgeFrame(at);
}

void TModelLine::JudgeFrame(int64_t at)
{
    const int number = Frames_++;
    InFrame_ = false;
    FrameDeadline_ = INT64_MAX;
    // Tested before the frame is judged, so this frame is neither programmed nor answered. Frames
    // dropped for silence do not get a number.
    if (number == B_.RestartAtFrame) {
        Restart(at);
        return;
    }
    unsigned sum = 0;
    for (int i = 1; i <= ModelBlockSize; ++i)
        sum += Frame_[static_cast<size_t>(i)];
    // The checksum is the low byte of the data's sum: sixteen 0xFF add up to 0x0FF0, so 0xF0 is
    // expected. The limit on Count keeps the write inside Flash. A refused frame leaves Count
    // alone, so sending it again fills the same block.
    const bool good = State_ == TState::Programming && (sum & 0xFF) == Frame_[17] && number != B_.RejectFrame &&
                      Count < ModelAppBlocks;
    if (!good) {
        Reply("X", 'X', at);
        return;
    }
    // NOR flash: programming can only clear bits.
    for (int i = 0; i < ModelBlockSize; ++i)
        Flash[static_cast<size_t>(Count * ModelBlockSize + i)] &= Frame_[static_cast<size_t>(i + 1)];
    ++Count;
    // UnitReadyAt holds back the host's bytes until this time, and the 'N' leaves no earlier.
    BusyUntil_ = at + B_.ProgramMicros;
    Reply("N", 'N', BusyUntil_);
}

// The letter names the kind of reply for the faults, 'V' for an announce whatever byte is sent;
// nth counts that kind from 0.
void TModelLine::Reply(const std::string& bytes, char letter, int64_t at)
{
    const int nth = LetterCounts_[static_cast<uint8_t>(letter)]++;
    const bool noise = letter == B_.NoiseLetter && nth == B_.NoiseNth && B_.NoiseByte >= 0;
    // Of a negative offset only the sign matters: the noise byte goes straight in front of the
    // reply.
    if (noise && B_.NoiseOffset < 0)
        Emit(static_cast<uint8_t>(B_.NoiseByte), at);
    const bool lateSize = letter == 'P' && B_.PageSizeDelay > 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const uint8_t byte = static_cast<uint8_t>(bytes[i]);
        if (lateSize && i > 0)
            Scheduled_.push_back({at + B_.PageSizeDelay, byte});
        else
            Emit(byte, at);  // at may lie ahead: the answer after programming
    }
    if (noise && B_.NoiseOffset >= 0)
        Scheduled_.push_back({at + B_.NoiseOffset, static_cast<uint8_t>(B_.NoiseByte)});
    if (letter == B_.RepeatLetter && nth == B_.RepeatNth)
        for (char byte : bytes)
            Scheduled_.push_back({at + B_.RepeatAfter, static_cast<uint8_t>(byte)});
    // The bytes of a repeated reply share one time, so the sort must be stable to keep them in
    // order.
    std::stable_sort(Scheduled_.begin(), Scheduled_.end(), [](const TTimed& a, const TTimed& b) { return a.At < b.At; });
    // Comes last, so the reply is already on its way. Restart may call Reply again through
    // Announce; the count has moved on by then, so the same nth cannot match twice.
    if (letter == B_.RestartLetter && nth == B_.RestartNth)
        Restart(at);
}

// Onto the unit's side of the wire, one byte after another.
void TModelLine::Emit(uint8_t byte, int64_t at)
{
    // An answer dated ahead moves the line's free time ahead too, so bytes emitted after it queue
    // behind it and Wire_ stays in time order.
    const int64_t arrives = std::max(at, UnitLineFree_) + ModelByteMicros;
    UnitLineFree_ = arrives;
    Wire_.push_back({arrives, byte});
}

void TModelLine::EnterAdapter(uint8_t byte, int64_t at)
{
    if (B_.AdapterLatency <= 0) {
        ToHost_.push_back({at, byte});
        return;
    }
    // The latency runs from the first byte held; later bytes do not extend it.
    if (Held_.empty())
        HoldStart_ = at;
    Held_.push_back({at, byte});
    if (Held_.size() >= AdapterBufferBytes)
        ReleaseAdapter(at);
}

void TModelLine::ReleaseAdapter(int64_t at)
{
    // Held bytes all reach the host at the moment of release, as one burst, whatever their own
    // times were.
    for (const TTimed& byte : Held_)
        ToHost_.push_back({at, byte.Byte});
    Held_.clear();
}

// Switched off and on: what it was doing is lost, the flash and the count
// stay (the count until the next 'P').
void TModelLine::Restart(int64_t at)
{
    InFrame_ = false;
    FrameDeadline_ = INT64_MAX;
    EndPending_ = false;
    if (B_.RestartQuiet > 0) {
        State_ = TState::Off;
        OnAgainAt_ = at + B_.RestartQuiet;
        return;
    }
    State_ = TState::Announcing;
    Announce(at);
}

void TModelLine::Announce(int64_t at)
{
    NextAnnounce_ = B_.AnnounceEvery > 0 ? at + B_.AnnounceEvery : INT64_MAX;
    Reply(std::string(1, static_cast<char>(B_.Variant)), 'V', at);
}
