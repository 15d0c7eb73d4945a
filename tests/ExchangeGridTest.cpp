// The upload session against a model unit on a simulated clock, over a grid
// of what real units and lines do: announce cadences, units that answer a
// repeated 'Y' or not, USB adapters that hold replies, programming times,
// and one fault a run (a reply said again, a noise byte, a restart, a byte
// of the host's lost, a late page size). In every run, whenever the end
// bytes go out the unit holds the image in every block it counted and has
// counted every block; and the run ends, uploaded or stopped out of step,
// within its bound, unless the fault left the unit nothing to answer.
//
// For a look at one case: GRID_ONLY=TEXT runs only the runs whose name holds
// TEXT, GRID_DETAIL=1 lists the faults of the runs not uploaded, GRID_TRACE=1
// prints what the host sent in a run that did not end.

#include "Desktop.h"
#include "ModelSession.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int ImageBlocks = 40;
constexpr int64_t Ms = ModelMillisecond;

// Every byte value somewhere in the image, commands and the variant
// character among them, as in real code.
std::string GridHex()
{
    std::string text;
    for (int block = 0; block < ImageBlocks; ++block) {
        const int address = block * 16;
        char field[16];
        std::snprintf(field, sizeof field, ":10%04X00", address);
        text += field;
        int sum = 16 + (address >> 8) + (address & 0xFF);
        for (int i = 0; i < 16; ++i) {
            const int value = ((block * 16 + i) * 7 + 3) & 0xFF;
            sum += value;
            std::snprintf(field, sizeof field, "%02X", value);
            text += field;
        }
        std::snprintf(field, sizeof field, "%02X\n", (0x100 - sum % 256) % 256);
        text += field;
    }
    return text + ":00000001FF\n";
}

enum class TOutcome { Uploaded, OutOfStep, WrongFlash, NoEnd };

const char* OutcomeName(TOutcome outcome)
{
    switch (outcome) {
    case TOutcome::Uploaded: return "uploaded";
    case TOutcome::OutOfStep: return "stopped out of step";
    case TOutcome::WrongFlash: return "WRONG FLASH";
    case TOutcome::NoEnd: return "NO END";
    }
    return "";
}

struct TRun {
    std::string Name;
    TUnitBehaviour Unit;
    bool WakesOnInput = true;  // the Linux front; the exe ticks every millisecond
    int64_t HostWaits = 0;     // the host's own waits the fault may cost on top of the bound
};

struct TRunResult {
    TOutcome Outcome;
    int64_t EndedAt;
    int64_t Bound;
    bool UnitCouldAnswer;
};

class ExchangeGrid : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Container = new std::vector<uint8_t>(MakeContainer(GridHex(), "200822", '1')); }
    static void TearDownTestSuite() { delete Container; }

    TRunResult Run(const TRun& run)
    {
        Desktop::Reset();
        Desktop::SetMessageBoxesPrinted(false);
        Application->Initialize();
        TSessionRig rig(*Container, static_cast<char>(run.Unit.Variant));
        TModelLine line(run.Unit);
        rig.Window->Port = &line;
        const int64_t endedAt =
            RunOnModelLine(rig, line, 2 * ModelRunBound(run.Unit, UploadImageBlocks) + run.HostWaits, run.WakesOnInput);
        if (std::getenv("GRID_TRACE") != nullptr && (rig.Window->Visible() || std::getenv("GRID_ONLY") != nullptr))
            std::printf("%s: host sent %s\n", run.Name.c_str(), line.HostLog.substr(0, 300).c_str());
        // A page size that noise garbled may round the blocks up to the whole image.
        const int64_t bound = ModelRunBound(run.Unit, std::max(rig.Window->BlockCount, ImageBlocks)) + run.HostWaits;
        return {Judge(*rig.Window, line), endedAt, bound, !line.LostFrameLead};
    }

    static TOutcome Judge(const TUpload& window, const TModelLine& line)
    {
        if (window.LineTooNoisy && !window.EndBytesSent)
            return TOutcome::OutOfStep;
        if (!window.EndBytesSent)
            return TOutcome::NoEnd;
        const size_t bytes = static_cast<size_t>(line.Count) * 16;
        if (line.Count != window.BlockCount || std::memcmp(line.Flash.data(), window.FlashImage.Image, bytes) != 0)
            return TOutcome::WrongFlash;
        return TOutcome::Uploaded;
    }

    // Runs every case; each failure names its run. Returns the outcomes counted.
    std::map<TOutcome, int> RunAll(const std::vector<TRun>& runs)
    {
        std::map<TOutcome, int> counts;
        std::map<std::string, int> notUploaded;  // outcome and fault: runs
        int reported = 0;
        const char* only = std::getenv("GRID_ONLY");
        for (const TRun& run : runs) {
            if (only != nullptr && run.Name.find(only) == std::string::npos)
                continue;
            const TRunResult result = Run(run);
            ++counts[result.Outcome];
            if (result.Outcome != TOutcome::Uploaded)
                ++notUploaded[std::string(OutcomeName(result.Outcome)) + ": " + run.Name.substr(run.Name.find("; ") + 2)];
            const bool safe = result.Outcome != TOutcome::WrongFlash;
            const bool ended = result.Outcome != TOutcome::NoEnd && result.EndedAt <= result.Bound;
            if ((!safe || (!ended && result.UnitCouldAnswer)) && reported++ < 20)
                ADD_FAILURE() << run.Name << ": " << OutcomeName(result.Outcome) << " at "
                              << result.EndedAt / 1000 << " ms (bound " << result.Bound / 1000 << " ms)";
        }
        std::printf("%zu runs:", runs.size());
        for (const auto& [outcome, count] : counts)
            std::printf(" %s %d,", OutcomeName(outcome), count);
        std::printf("\n");
        if (std::getenv("GRID_DETAIL") != nullptr)
            for (const auto& [fault, count] : notUploaded)
                std::printf("  %s (%d runs)\n", fault.c_str(), count);
        return counts;
    }

    static std::vector<uint8_t>* Container;
};

std::vector<uint8_t>* ExchangeGrid::Container = nullptr;

// The units and lines every fault is tried on.
struct TBase {
    std::string Name;
    TUnitBehaviour Unit;
    bool WakesOnInput;
};

std::vector<TBase> Bases(bool full)
{
    const std::vector<int64_t> cadences = full ? std::vector<int64_t>{1 * Ms, 2 * Ms, 10 * Ms, 250 * Ms, 0}
                                               : std::vector<int64_t>{1 * Ms, 250 * Ms};
    const std::vector<int64_t> latencies = {0, 1 * Ms, 16 * Ms};
    const std::vector<int64_t> programming = full ? std::vector<int64_t>{0, 1 * Ms, 2 * Ms, 3 * Ms}
                                                  : std::vector<int64_t>{0, 3 * Ms};
    std::vector<TBase> bases;
    for (int64_t cadence : cadences)
        for (bool answerEveryY : {false, true})
            for (int64_t latency : latencies)
                for (int64_t program : programming)
                    for (bool wakes : {true, false}) {
                        TBase base;
                        base.Unit.AnnounceEvery = cadence;
                        base.Unit.AnswerEveryY = answerEveryY;
                        base.Unit.AdapterLatency = latency;
                        base.Unit.ProgramMicros = program;
                        base.WakesOnInput = wakes;
                        char name[160];
                        std::snprintf(name, sizeof name, "announce %lld ms%s, adapter %lld ms, program %lld ms, %s",
                                      static_cast<long long>(cadence / Ms), answerEveryY ? " answering every Y" : "",
                                      static_cast<long long>(latency / Ms), static_cast<long long>(program / Ms),
                                      wakes ? "host wakes on input" : "host ticks each ms");
                        base.Name = name;
                        base.WakesOnInput = wakes;
                        bases.push_back(base);
                    }
    return bases;
}

template <typename Fault>
std::vector<TRun> Over(const std::vector<TBase>& bases, const std::vector<std::pair<std::string, Fault>>& faults,
                       int64_t hostWaits = 0)
{
    std::vector<TRun> runs;
    for (const TBase& base : bases)
        for (const auto& [name, fault] : faults) {
            TRun run{base.Name + "; " + name, base.Unit, base.WakesOnInput, hostWaits};
            fault(run.Unit);
            runs.push_back(run);
        }
    return runs;
}

using TFault = std::function<void(TUnitBehaviour&)>;

TEST_F(ExchangeGrid, WellBehavedUnitsAreUploaded)
{
    const auto counts = RunAll(Over<TFault>(Bases(true), {{"no fault", [](TUnitBehaviour&) {}}}));
    EXPECT_EQ(counts.count(TOutcome::OutOfStep), 0u) << "a unit that keeps its part is never stopped";
}

TEST_F(ExchangeGrid, RepliesSaidAgain)
{
    std::vector<std::pair<std::string, TFault>> faults;
    const std::vector<std::pair<char, int>> replies = {{'V', 0}, {'O', 0}, {'D', 0}, {'P', 0},
                                                       {'N', 0}, {'N', 10}, {'N', 39}, {'X', 0}};
    for (const auto& [letter, nth] : replies)
        for (int64_t after = 0; after <= 5 * Ms; after += Ms)
            faults.push_back({std::string("reply ") + letter + " #" + std::to_string(nth) + " said again " +
                                  std::to_string(after / Ms) + " ms later",
                              [letter = letter, nth = nth, after](TUnitBehaviour& unit) {
                                  unit.RepeatLetter = letter;
                                  unit.RepeatNth = nth;
                                  unit.RepeatAfter = after;
                                  if (letter == 'X')
                                      unit.RejectFrame = 7;
                              }});
    RunAll(Over(Bases(true), faults));
}

struct TNoisePoint {
    char Letter;  // with the nth reply of this letter
    int Nth;
    int64_t Offset;  // after it; negative: just before it
};

std::vector<std::pair<std::string, TFault>> NoiseFaults(const std::vector<int>& values,
                                                        const std::vector<TNoisePoint>& points)
{
    std::vector<std::pair<std::string, TFault>> faults;
    for (int value : values)
        for (const auto& [letter, nth, offset] : points) {
            char name[80];
            std::snprintf(name, sizeof name, "noise 0x%02X %s reply %c #%d", value,
                          offset < 0 ? "just before" : (std::to_string(offset / Ms) + " ms after").c_str(), letter,
                          nth);
            faults.push_back({name, [value, letter = letter, nth = nth, offset = offset](TUnitBehaviour& unit) {
                                  unit.NoiseByte = value;
                                  unit.NoiseLetter = letter;
                                  unit.NoiseNth = nth;
                                  unit.NoiseOffset = offset;
                              }});
        }
    return faults;
}

TEST_F(ExchangeGrid, NoiseBytesOfTheProtocol)
{
    std::vector<TNoisePoint> points;
    for (const auto& [letter, nth] : std::vector<std::pair<char, int>>{{'V', 0}, {'O', 0}, {'D', 0}, {'P', 0}, {'N', 0}, {'N', 10}})
        for (int64_t offset : {int64_t{-1}, int64_t{0}, 1 * Ms, 3 * Ms})
            points.push_back({letter, nth, offset});
    RunAll(Over(Bases(true), NoiseFaults({'1', 'O', 'D', 'P', 'N', 'X', 'Y', 'E', ';', 0x00, 0xFF}, points)));
}

TEST_F(ExchangeGrid, NoiseBytesOfEveryValue)
{
    std::vector<int> values;
    for (int value = 0; value < 256; ++value)
        values.push_back(value);
    RunAll(Over(Bases(false), NoiseFaults(values, {{'O', 0, -1}, {'P', 0, -1}, {'N', 10, -1}, {'N', 10, 1 * Ms}})));
}

TEST_F(ExchangeGrid, Restarts)
{
    std::vector<std::pair<std::string, TFault>> faults;
    const std::vector<std::pair<char, int>> replies = {{'V', 0}, {'O', 0}, {'D', 0}, {'P', 0},
                                                       {'N', 0}, {'N', 10}, {'N', 38}, {'N', 39}};
    for (int64_t quiet : {int64_t{0}, 20 * Ms}) {
        const std::string off = quiet > 0 ? ", off 20 ms" : "";
        for (const auto& [letter, nth] : replies)
            faults.push_back({std::string("restart after reply ") + letter + " #" + std::to_string(nth) + off,
                              [letter = letter, nth = nth, quiet](TUnitBehaviour& unit) {
                                  unit.RestartLetter = letter;
                                  unit.RestartNth = nth;
                                  unit.RestartQuiet = quiet;
                              }});
        for (int frame : {0, 10, 39})
            faults.push_back({"restart as frame " + std::to_string(frame) + " completes" + off,
                              [frame, quiet](TUnitBehaviour& unit) {
                                  unit.RestartAtFrame = frame;
                                  unit.RestartQuiet = quiet;
                              }});
    }
    faults.push_back({"reset on the first Y", [](TUnitBehaviour& unit) { unit.ResetOnFirstY = true; }});
    RunAll(Over(Bases(true), faults));
}

TEST_F(ExchangeGrid, HostBytesLost)
{
    std::vector<std::pair<std::string, TFault>> faults;
    // 'Y', 'D', 'P', then frame 0's lead, a data byte and its checksum,
    // frame 10's lead and a data byte, and the end bytes (as the host's
    // byte numbers fall when nothing is sent again).
    for (long byte : {0L, 1L, 2L, 3L, 4L, 20L, 183L, 190L, 723L, 724L})
        faults.push_back({"host byte " + std::to_string(byte) + " lost",
                          [byte](TUnitBehaviour& unit) { unit.LoseHostByte = byte; }});
    // A lost erase order is waited for as long as an erase may take.
    RunAll(Over(Bases(true), faults, TBootExchange::EraseWaitMicros));
}

TEST_F(ExchangeGrid, OtherUnits)
{
    std::vector<std::pair<std::string, TFault>> faults = {
        {"page size 300 ms behind its P", [](TUnitBehaviour& unit) { unit.PageSizeDelay = 300 * Ms; }},
        {"straight to programming", [](TUnitBehaviour& unit) { unit.StraightToProgram = true; }},
        {"straight to programming, a stray O after N #5",
         [](TUnitBehaviour& unit) {
             unit.StraightToProgram = true;
             unit.NoiseByte = 'O';
             unit.NoiseLetter = 'N';
             unit.NoiseNth = 5;
             unit.NoiseOffset = 1 * Ms;
         }},
        {"frame 7 rejected", [](TUnitBehaviour& unit) { unit.RejectFrame = 7; }},
    };
    RunAll(Over(Bases(true), faults));
}

}  // namespace
