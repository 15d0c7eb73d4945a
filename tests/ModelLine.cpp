#include "ModelLine.h"

#include <algorithm>
#include <cstddef>

namespace {

constexpr int ModelBlockSize = 16;
constexpr size_t AdapterBufferBytes = 62;  // a 64-byte USB packet less its two status bytes

int64_t Earliest(int64_t a, int64_t b) { return a < b ? a : b; }

// Seeds the way to the host apart from the way to the unit, so that one
// direction's errors stay where they are when the other's rate changes.
constexpr uint64_t ToHostSeedOffset = 0x9E3779B97F4A7C15u;

}  // namespace

TBitErrors::TBitErrors(double rate, uint64_t seed) : Rate_(rate)
{
    if (Rate_ > 0 && Rate_ < 1) {
        Draws_.reset(new TDraws{std::mt19937_64(seed), std::geometric_distribution<int64_t>(Rate_)});
        BitsBeforeFlip_ = Draws_->Gap(Draws_->Random);
    }
}

uint8_t TBitErrors::Cross(uint8_t byte)
{
    if (Rate_ <= 0)
        return byte;
    if (Rate_ >= 1)
        return static_cast<uint8_t>(~byte);
    unsigned flips = 0;
    int bit = 0;  // the next bit of this byte to cross
    while (BitsBeforeFlip_ < 8 - bit) {
        bit += static_cast<int>(BitsBeforeFlip_);
        flips |= 1u << bit;
        ++bit;
        BitsBeforeFlip_ = Draws_->Gap(Draws_->Random);
    }
    BitsBeforeFlip_ -= 8 - bit;
    return static_cast<uint8_t>(byte ^ flips);
}

TModelLine::TModelLine(const TUnitBehaviour& behaviour)
    : Flash(ModelAppBlocks * ModelBlockSize, 0xA5),
      B_(behaviour),
      ToUnitErrors_(behaviour.BitErrorsToUnit, behaviour.Seed),
      ToHostErrors_(behaviour.BitErrorsToHost, behaviour.Seed + ToHostSeedOffset)
{
    if (B_.SwitchedOnAt > 0) {
        State_ = TState::Off;
        OnAgainAt_ = B_.SwitchedOnAt;
    }
}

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
    const bool endBytes = HostLog.size() >= 2 && HostLog.compare(HostLog.size() - 2, 2, "EE") == 0;
    if (endBytes && EndBytesWrittenAt_ == INT64_MAX) {
        EndBytesWrittenAt_ = Now;
        if (LastEraseAnswerAt_ >= Now)
            EraseAnsweredAfterEndBytes = true;  // an erase still under way
    }
}

void TModelLine::WriteFrame(const TBlockFrame& frame)
{
    HostLog += '#';
    HostFrames_.push_back(frame);
    Write(frame.data(), frame.size(), true);
}

// The host's bytes cross the line one after another from now on.
void TModelLine::Write(const uint8_t* bytes, size_t count, bool frame)
{
    for (size_t i = 0; i < count; ++i) {
        const int64_t arrives = std::max(Now, HostLineFree_) + B_.ByteMicros;
        HostLineFree_ = arrives;
        const long number = HostBytes_++;
        if (number == B_.LoseHostByte) {
            LostFrameLead = frame && i == 0;
            continue;
        }
        const uint8_t heard = number == B_.GarbleHostByte ? B_.GarbleHostInto : ToUnitErrors_.Cross(bytes[i]);
        Garbled += heard != bytes[i];
        ToUnit_.push_back({arrives, heard});
    }
}

int64_t TModelLine::UnitReadyAt() const
{
    if (ToUnit_.empty())
        return INT64_MAX;
    // A unit that is off loses what arrives; a busy one reads it when done.
    return State_ == TState::Off ? ToUnit_.front().At : std::max(ToUnit_.front().At, BusyUntil_);
}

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
        if (DeafUntil_ > DeafFrom_ && DeafUntil_ <= at) {
            ForgetBytesUnheard();
            if (UnitReadyAt() > at)
                return;
        }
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
        if (byte != 'Y')
            return;
        if (B_.ResetOnFirstY && !ResetDone_) {
            ResetDone_ = true;
            Restart(at);
            return;
        }
        NextAnnounce_ = INT64_MAX;
        if (B_.StraightToProgram) {
            // erases on its own, and answers when done
            const int64_t erased = Erase(at);
            State_ = TState::Programming;
            Count = 0;
            Reply(std::string("P") + static_cast<char>(B_.PageSize >> 8) + static_cast<char>(B_.PageSize & 0xFF), 'P',
                  erased);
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
    case 'D': {
        const int64_t erased = Erase(at);
        LastEraseAnswerAt_ = erased;
        if (erased >= EndBytesWrittenAt_)
            EraseAnsweredAfterEndBytes = true;
        Reply("D", 'D', erased);
        break;
    }
    case 'P':
        Count = 0;
        State_ = TState::Programming;
        Reply(std::string("P") + static_cast<char>(B_.PageSize >> 8) + static_cast<char>(B_.PageSize & 0xFF), 'P', at);
        break;
    case ';':
        InFrame_ = true;
        Frame_.assign(1, byte);
        FrameDeadline_ = at + B_.FrameGap;
        break;
    case 'E': EndPending_ = true; break;
    default: break;
    }
}

void TModelLine::ReceiveFrameByte(uint8_t byte, int64_t at)
{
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
    if (number == B_.RestartAtFrame) {
        Restart(at);
        return;
    }
    unsigned sum = 0;
    for (int i = 1; i <= ModelBlockSize; ++i)
        sum += Frame_[static_cast<size_t>(i)];
    const bool good = State_ == TState::Programming && (sum & 0xFF) == Frame_[17] && number != B_.RejectFrame &&
                      Count < ModelAppBlocks;
    if (!good) {
        Reply("X", 'X', at);
        return;
    }
    TBlockFrame heard{};
    std::copy_n(Frame_.begin(), std::min(Frame_.size(), heard.size()), heard.begin());
    if (std::find(HostFrames_.rbegin(), HostFrames_.rend(), heard) == HostFrames_.rend())
        ++ForeignBlocksProgrammed;
    ProgramBlock(at);
}

// Programs the frame's block at the count; a block that fills its page has
// the page written, the 'N' after the write or, on a unit that answers
// first, before it.
void TModelLine::ProgramBlock(int64_t at)
{
    // NOR flash: programming can only clear bits.
    for (int i = 0; i < ModelBlockSize; ++i)
        Flash[static_cast<size_t>(Count * ModelBlockSize + i)] &= Frame_[static_cast<size_t>(i + 1)];
    ++Count;
    const int64_t programmed = at + B_.ProgramMicros;
    BusyUntil_ = programmed;
    const int blocksPerPage = std::max(1, B_.PageSize / ModelBlockSize);
    if (Count % blocksPerPage == 0 && B_.PageWriteMicros > 0)
        BeBusy(programmed, programmed + B_.PageWriteMicros);
    Reply("N", 'N', B_.AckBeforeWrite ? programmed : BusyUntil_);
}

// Erases the application; returns when it is done.
int64_t TModelLine::Erase(int64_t at)
{
    std::fill(Flash.begin(), Flash.end(), 0xFF);
    ++ErasesDone;
    BeBusy(at, at + B_.EraseMicros);
    return BusyUntil_;
}

// Erasing or writing a page from `from` until `until`: the unit reads
// nothing meanwhile, and what it hears of it is weeded out when it looks
// again.
void TModelLine::BeBusy(int64_t from, int64_t until)
{
    BusyUntil_ = std::max(BusyUntil_, until);
    if (until > from && B_.BusyHearing != TBusyHearing::KeepsAll) {
        DeafFrom_ = from;
        DeafUntil_ = until;
    }
}

// The bytes that arrived while the unit was busy, less those it keeps.
void TModelLine::ForgetBytesUnheard()
{
    // ToUnit_ runs in order of arrival.
    const auto first =
        std::find_if(ToUnit_.begin(), ToUnit_.end(), [this](const TTimed& byte) { return byte.At >= DeafFrom_; });
    const auto last = std::find_if(first, ToUnit_.end(), [this](const TTimed& byte) { return byte.At >= DeafUntil_; });
    const std::ptrdiff_t kept = B_.BusyHearing == TBusyHearing::KeepsLastTwo ? 2 : 0;
    if (last - first > kept)
        ToUnit_.erase(first, last - kept);
    DeafFrom_ = DeafUntil_ = 0;
}

void TModelLine::Reply(const std::string& bytes, char letter, int64_t at)
{
    const int nth = LetterCounts_[static_cast<uint8_t>(letter)]++;
    const bool noise = letter == B_.NoiseLetter && nth == B_.NoiseNth && B_.NoiseByte >= 0;
    if (noise && B_.NoiseOffset < 0)
        Emit(static_cast<uint8_t>(B_.NoiseByte), at);
    const bool lateSize = letter == 'P' && B_.PageSizeDelay > 0;
    const bool garbled = letter == B_.GarbleLetter && nth == B_.GarbleNth;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const uint8_t byte = static_cast<uint8_t>(bytes[i]);
        if (lateSize && i > 0)
            Scheduled_.push_back({at + B_.PageSizeDelay, byte});
        else if (garbled && i == 0)
            Emit(byte, at, B_.GarbleInto);
        else
            Emit(byte, at);  // at may lie ahead: the answer after programming
    }
    if (noise && B_.NoiseOffset >= 0)
        Scheduled_.push_back({at + B_.NoiseOffset, static_cast<uint8_t>(B_.NoiseByte)});
    if (letter == B_.RepeatLetter && nth == B_.RepeatNth) {
        ReplySaidAgain = true;
        for (char byte : bytes)
            Scheduled_.push_back({at + B_.RepeatAfter, static_cast<uint8_t>(byte)});
    }
    std::stable_sort(Scheduled_.begin(), Scheduled_.end(), [](const TTimed& a, const TTimed& b) { return a.At < b.At; });
    if (letter == B_.RestartLetter && nth == B_.RestartNth)
        Restart(at);
}

// Onto the unit's side of the wire, one byte after another.
void TModelLine::Emit(uint8_t byte, int64_t at, int garbleInto)
{
    const int64_t arrives = std::max(at, UnitLineFree_) + B_.ByteMicros;
    UnitLineFree_ = arrives;
    const uint8_t heard = garbleInto >= 0 ? static_cast<uint8_t>(garbleInto) : ToHostErrors_.Cross(byte);
    const unsigned fromAccepted = static_cast<unsigned>(heard ^ 'N');
    const bool nearAccepted = (fromAccepted & (fromAccepted - 1)) == 0;  // 'N' or one bit from it
    AnswersMistaken += (byte == 'X' && heard != byte && nearAccepted) || (byte == 'N' && heard == 'X');
    Garbled += heard != byte;
    Wire_.push_back({arrives, heard});
}

void TModelLine::EnterAdapter(uint8_t byte, int64_t at)
{
    if (B_.AdapterLatency <= 0) {
        ToHost_.push_back({at, byte});
        return;
    }
    if (Held_.empty())
        HoldStart_ = at;
    Held_.push_back({at, byte});
    if (Held_.size() >= AdapterBufferBytes)
        ReleaseAdapter(at);
}

void TModelLine::ReleaseAdapter(int64_t at)
{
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
