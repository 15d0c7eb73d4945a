#include "ModelLine.h"

#include "BootDevice.h"

#include <algorithm>
#include <cstddef>

namespace {

constexpr int ModelBlockSize = 16;
constexpr size_t AdapterBufferBytes = 62;  // a 64-byte USB packet less its two status bytes

int64_t Earliest(int64_t a, int64_t b) { return a < b ? a : b; }

// The byte a reply of this letter begins with: the variant character for the
// announce ('V'); NoByte for none.
int ReplyByte(const TUnitBehaviour& unit, char letter)
{
    if (letter == 0)
        return NoByte;
    return letter == 'V' ? unit.Variant : static_cast<uint8_t>(letter);
}

TBusyHearing DeviceHearing(TUnitBusyHearing hearing)
{
    switch (hearing) {
    case TUnitBusyHearing::KeepsLastTwo: return TBusyHearing::LastTwo;
    case TUnitBusyHearing::HearsNothing: return TBusyHearing::None;
    default: return TBusyHearing::All;
    }
}

uint8_t InitialFill(const TUnitBehaviour& unit)
{
    if (unit.InitialFill >= 0)
        return static_cast<uint8_t>(unit.InitialFill);
    return unit.StraightToProgram ? 0xFF : 0xA5;
}

TDeviceConfig DeviceConfig(const TUnitBehaviour& unit)
{
    TDeviceConfig config;
    config.VariantChar = unit.Variant;
    config.PageSize = unit.PageSize;
    config.FlashSize = config.AppSize = static_cast<std::size_t>(ModelAppBlocks) * ModelBlockSize;
    config.InitialFill = InitialFill(unit);
    config.AnnounceOnce = unit.AnnounceEvery <= 0;
    if (unit.AnnounceEvery > 0)
        config.AnnounceInterval = unit.AnnounceEvery;
    config.FrameGap = unit.FrameGap;
    config.CorruptFrame = unit.RejectFrame;
    config.PageSizeDelay = unit.PageSizeDelay;
    config.EraseTime = unit.EraseMicros;
    config.PageWriteTime = unit.PageWriteMicros;
    config.AckBeforeWrite = unit.AckBeforeWrite;
    config.BusyHearing = DeviceHearing(unit.BusyHearing);
    config.RepeatReply = {ReplyByte(unit, unit.RepeatLetter), unit.RepeatNth, unit.RepeatAfter};
    config.ReplyNoise = {unit.NoiseByte, {ReplyByte(unit, unit.NoiseLetter), unit.NoiseNth},
                         std::max<int64_t>(unit.NoiseOffset, 0), unit.NoiseOffset < 0};
    config.ResetOnFirstY = unit.ResetOnFirstY;
    config.AnswerAgain = unit.AnswerEveryY;
    config.StraightToProgram = unit.StraightToProgram;
    config.SwitchedOnAt = unit.SwitchedOnAt;
    config.ProgramTime = unit.ProgramMicros;
    config.RestartAtFrame = unit.RestartAtFrame;
    config.RestartAfterReply = {ReplyByte(unit, unit.RestartLetter), unit.RestartNth};
    config.RestartQuiet = unit.RestartQuiet;
    return config;
}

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

// The device, and what the line learns from what it tells: the blocks it
// programs, and its count as it stands whenever it tells anything (a
// restart tells before it clears the count).
struct TModelLine::TUnit : TDeviceListener {
    TUnit(TModelLine& line, const TDeviceConfig& config) : Line(line), Device(config, this) {}

    void ByteReceived(TSimTime, std::uint8_t, const char*) override { Line.NoteCount(); }
    void FrameReceived(TSimTime, const TFrameReport& frame) override
    {
        if (frame.Verdict == TFrameVerdict::Programmed)
            Line.ProgrammedFrom(frame.Bytes);
        Line.NoteCount();
    }
    void Note(TSimTime, const std::string&, bool) override { Line.NoteCount(); }

    TModelLine& Line;
    TBootDevice Device;
};

TModelLine::TModelLine(const TUnitBehaviour& behaviour)
    : Unit_(new TUnit(*this, DeviceConfig(behaviour))),
      Flash(Unit_->Device.Flash()),
      B_(behaviour),
      ToUnitErrors_(behaviour.BitErrorsToUnit, behaviour.Seed),
      ToHostErrors_(behaviour.BitErrorsToHost, behaviour.Seed + ToHostSeedOffset)
{
    Unit_->Device.Start(0);
    TakeUnitOutput(0);
}

TModelLine::~TModelLine() = default;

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

int64_t TModelLine::NextEvent() const
{
    int64_t next = Unit_->Device.NextDeadline();
    if (!ToUnit_.empty())
        next = Earliest(next, ToUnit_.front().At);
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

// One event due at `at`. The unit's own deadlines go before a byte that
// arrives at the same time: a frame quiet for its gap is dropped first, a
// finished erase answered first.
void TModelLine::Step(int64_t at)
{
    TBootDevice& device = Unit_->Device;
    if (!Wire_.empty() && Wire_.front().At <= at) {
        const TTimed byte = Wire_.front();
        Wire_.pop_front();
        EnterAdapter(byte.Byte, at);
    } else if (!Held_.empty() && HoldStart_ + B_.AdapterLatency <= at) {
        ReleaseAdapter(at);
    } else if (device.NextDeadline() <= at) {
        device.Poll(at);
        TakeUnitOutput(at);
    } else if (!ToUnit_.empty() && ToUnit_.front().At <= at) {
        const TTimed byte = ToUnit_.front();
        ToUnit_.pop_front();
        device.Receive(byte.Byte, at);
        TakeUnitOutput(at);
    }
}

// What the unit said just now onto the line, and the facts it changed.
void TModelLine::TakeUnitOutput(int64_t at)
{
    const int garbled = ReplyByte(B_, B_.GarbleLetter);
    for (const TDeviceOutput& out : Unit_->Device.TakeOutput()) {
        const bool garble = out.StartsReply && out.Byte == garbled && GarbleLetterReplies_++ == B_.GarbleNth;
        Emit(out.Byte, at, garble ? B_.GarbleInto : -1);
    }
    NoteCount();
    const TBootDevice& device = Unit_->Device;
    EndBytesHeard = device.Finished() ? 2 : 0;
    ReplySaidAgain = device.ReplySaidAgain();
    if (device.Erases() > ErasesDone) {
        ErasesDone = static_cast<int>(device.Erases());
        LastEraseAnswerAt_ = at + B_.EraseMicros;
        if (LastEraseAnswerAt_ >= EndBytesWrittenAt_)
            EraseAnsweredAfterEndBytes = true;
    }
}

void TModelLine::NoteCount()
{
    // Outside programming the count stands as it was: a restarted unit's
    // blocks stay where it counted them.
    const TBootDevice& device = Unit_->Device;
    if (device.State() == TBootDevice::TState::Programming)
        Count = static_cast<int>(device.BlockCounter());
}

void TModelLine::ProgrammedFrom(const std::vector<uint8_t>& frame)
{
    TBlockFrame heard{};
    std::copy_n(frame.begin(), std::min(frame.size(), heard.size()), heard.begin());
    if (std::find(HostFrames_.rbegin(), HostFrames_.rend(), heard) == HostFrames_.rend())
        ++ForeignBlocksProgrammed;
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
