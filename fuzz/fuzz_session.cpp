// Runs upload sessions on a model line, on simulated time (tests/ModelLine).
// The first bytes choose the variant character and the image (how many
// blocks, up to the whole image, which of them are gaps) and the kind:
//
// - a raw stream: the input says what reaches the host's port and when,
//   byte by byte, around the session's own commands; then a well-behaved
//   unit is switched on, and it must bring the session to its end: the
//   upload done, or stopped out of step;
// - a model unit whose behaviour and faults the rest of the input picks,
//   several at once: cadence, adapter latency, programming time, a reply
//   said again, noise, a restart, a lost host byte, a late page size, bit
//   errors each way, erase and page-write times, how it hears while busy,
//   a link faster than the line.
//
// In both, every frame the session writes holds an image block below 1008,
// and whenever the session ends uploaded the unit holds the image in every
// block it counted and has counted every block, unless the line damaged a
// frame or an answer beyond what a host can see.

#include "BootSession.h"
#include "Desktop.h"
#include "ModelSession.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace {

const char Variants[] = "0123B";
constexpr int64_t Ms = ModelMillisecond;

// The input, read on as the run needs it; zeros once it is used up.
class TChoices {
public:
    TChoices(const uint8_t* data, size_t size) : Data_(data), Left_(size) {}
    uint8_t Next()
    {
        if (Left_ == 0)
            return 0;
        --Left_;
        return *Data_++;
    }
    size_t Left() const { return Left_; }

private:
    const uint8_t* Data_;
    size_t Left_;
};

// The line, with every block frame checked as the session writes it.
class TCheckingLine : public TModelLine {
public:
    TCheckingLine(const TUnitBehaviour& behaviour, const TUpload& window) : TModelLine(behaviour), Window_(window) {}
    void WriteFrame(const TBlockFrame& frame) override
    {
        // A start-over's filler goes out in one write as well.
        if (std::all_of(frame.begin(), frame.end(), [](uint8_t byte) { return byte == WireBytes::Filler; })) {
            TModelLine::WriteFrame(frame);
            return;
        }
        const int32_t block = Window_.Session.BlockIndex;
        if (block < 0 || block >= UploadImageBlocks)
            __builtin_trap();
        if (std::memcmp(frame.data() + 1, Window_.Session.FlashImage.Image + block * UploadBlockSize, UploadBlockSize) != 0)
            __builtin_trap();
        if (frame[0] != FrameLead || frame[17] != (BlockChecksum(frame.data() + 1, UploadBlockSize) & 0xFF))
            __builtin_trap();
        TModelLine::WriteFrame(frame);
    }

private:
    const TUpload& Window_;
};

std::vector<int> ChosenBlocks(int count, uint8_t gapSeed)
{
    std::vector<int> blocks;
    for (int n = 0; n < count; ++n)
        if (gapSeed == 0 || (n * 31 + gapSeed) % 7 != 0)
            blocks.push_back(n);
    return blocks;
}

// Most inputs differ only in the line's bytes: their containers are kept.
const std::vector<uint8_t>& ContainerFor(int count, uint8_t gapSeed, char variant)
{
    static std::map<std::tuple<int, uint8_t, char>, std::vector<uint8_t>> made;
    if (made.size() > 256)
        made.clear();
    auto& container = made[{count, gapSeed, variant}];
    if (container.empty())
        container = MakeContainer(HexWithBlocks(ChosenBlocks(count, gapSeed)), "200822", variant);
    return container;
}

// An upload that ended uploaded holds the image, unless the line damaged a
// frame or an answer beyond what a host can see, or a reply said again
// came where a genuine one could: behind a link faster than the line, or
// from a unit that writes pages more slowly than it answers.
void CheckFlash(TUpload& window, const TModelLine& line, const TUnitBehaviour& unit)
{
    if (window.Visible() || !window.Session.EndBytesSent() || window.Session.LineTooNoisy())
        return;
    if (line.ForeignBlocksProgrammed > 0 || line.AnswersMistaken > 0)
        return;
    if (line.ReplySaidAgain && (unit.ByteMicros < ModelByteMicros || unit.PageWriteMicros > 0))
        return;
    if (line.Count != window.Session.BlockCount)
        __builtin_trap();
    if (window.Session.BlockCount < BlocksUpToLastUsed(window.Session.FlashImage.BlockUsed, window.Session.FlashImage.BlockSlots))
        __builtin_trap();
    if (std::memcmp(line.Flash.data(), window.Session.FlashImage.Image, static_cast<size_t>(line.Count) * UploadBlockSize) != 0)
        __builtin_trap();
}

// What the input puts on the line before the unit is switched on: a byte,
// then how long until the next (0 to 255 tenths of a millisecond).
void RunRawStream(TSessionRig& rig, TChoices& choices)
{
    TUnitBehaviour unit;
    unit.Variant = static_cast<uint8_t>(rig.Window->VariantChar);
    unit.AnnounceEvery = (1 + choices.Next() % 20) * Ms;
    int64_t at = 0;
    std::vector<std::pair<int64_t, uint8_t>> stream;
    while (choices.Left() >= 2 && stream.size() < 512) {
        const uint8_t byte = choices.Next();
        at += choices.Next() * 100;
        stream.push_back({at, byte});
    }
    unit.SwitchedOnAt = at + 300 * Ms;
    TCheckingLine line(unit, *rig.Window);
    for (const auto& [when, byte] : stream)
        line.ArriveAtHost(when, byte);
    rig.UsePort(line);
    // The stream may leave the session waiting for an erase, then starting
    // over while the unit is still off.
    const int64_t waits = 2 * (TBootExchange::EraseWaitMicros + TBootExchange::QuietLimitMicros);
    RunOnModelLine(rig, line, unit.SwitchedOnAt + ModelRunBound(unit, UploadImageBlocks + 8) + waits, true);
    const bool ended = !rig.Window->Visible();
    CheckFlash(*rig.Window, line, unit);
    const bool prepared = rig.Window->Session.UploadState != -1 || rig.Window->Session.LineTooNoisy();
    if (prepared && (!ended || (!rig.Window->Session.EndBytesSent() && !rig.Window->Session.LineTooNoisy())))
        __builtin_trap();  // a well-behaved unit must bring the session to its end
}

void RunModelUnit(TSessionRig& rig, TChoices& choices)
{
    TUnitBehaviour unit;
    unit.Variant = static_cast<uint8_t>(rig.Window->VariantChar);
    unit.PageSize = static_cast<uint16_t>(choices.Next() << 8 | choices.Next());
    const uint8_t kind = choices.Next();
    unit.AnnounceEvery = (kind & 0x07) == 0 ? 0 : (kind & 0x07) * (kind & 0x08 ? 40 : 1) * Ms;
    unit.AnswerEveryY = (kind & 0x10) != 0;
    unit.StraightToProgram = (kind & 0x20) != 0;
    unit.ResetOnFirstY = (kind & 0x40) != 0;
    unit.ProgramMicros = (choices.Next() % 4) * Ms;
    unit.AdapterLatency = choices.Next() % 17 * Ms;
    unit.PageSizeDelay = choices.Next() % 4 == 0 ? choices.Next() * 2 * Ms : 0;
    const uint8_t kindOfLine = choices.Next();
    if ((kindOfLine & 0x03) != 0) {
        // 1e-6 to 2.6e-3 a bit, each way on its own
        unit.BitErrorsToUnit = (kindOfLine & 0x01) != 0 ? (1 + choices.Next()) * 1e-5 : 0;
        unit.BitErrorsToHost = (kindOfLine & 0x02) != 0 ? (1 + choices.Next()) * 1e-5 : 0;
        unit.Seed = choices.Next();
    }
    if ((kindOfLine & 0x04) != 0)
        unit.EraseMicros = choices.Next() * 40 * Ms;
    if ((kindOfLine & 0x08) != 0)
        unit.PageWriteMicros = choices.Next() * 4 * Ms;
    unit.AckBeforeWrite = (kindOfLine & 0x10) != 0;
    unit.BusyHearing = static_cast<TUnitBusyHearing>((kindOfLine >> 5) % 3);
    if ((kindOfLine & 0x80) != 0)
        unit.ByteMicros = choices.Next() % 2 == 0 ? 0 : ModelByteMicros / 10;
    const char letters[] = "VODPNX";
    for (uint8_t faults = choices.Next(); faults != 0; faults >>= 1) {
        if ((faults & 1) == 0)
            continue;
        switch (choices.Next() % 6) {
        case 0:
            unit.RepeatLetter = letters[choices.Next() % 6];
            unit.RepeatNth = choices.Next();
            unit.RepeatAfter = choices.Next() * 50;
            break;
        case 1:
            unit.NoiseByte = choices.Next();
            unit.NoiseLetter = letters[choices.Next() % 6];
            unit.NoiseNth = choices.Next();
            unit.NoiseOffset = choices.Next() * 50 - 1;
            break;
        case 2:
            unit.RestartLetter = letters[choices.Next() % 6];
            unit.RestartNth = choices.Next();
            unit.RestartQuiet = choices.Next() * Ms;
            break;
        case 3: unit.RestartAtFrame = choices.Next() << 2 | choices.Next() % 4; break;
        case 4: unit.RejectFrame = choices.Next() << 2 | choices.Next() % 4; break;
        default: unit.LoseHostByte = choices.Next() << 8 | choices.Next(); break;
        }
    }
    TCheckingLine line(unit, *rig.Window);
    rig.UsePort(line);
    RunOnModelLine(rig, line, ModelRunBound(unit, UploadImageBlocks + 8), true);
    CheckFlash(*rig.Window, line, unit);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const bool model = (data[0] & 0x80) != 0;
    const char variant = Variants[data[0] % (sizeof Variants - 1)];
    const int count = ((data[1] << 8) | data[2]) % (UploadImageBlocks + 1);
    Desktop::SetMessageBoxesPrinted(false);
    {
        TSessionRig rig(ContainerFor(count, data[3], variant), variant);
        TChoices choices(data + 4, size - 4);
        if (model)
            RunModelUnit(rig, choices);
        else
            RunRawStream(rig, choices);
    }
    Desktop::Reset();
    return 0;
}
