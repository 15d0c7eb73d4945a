// The upload session against a model unit on a simulated clock, over a grid
// of what real units and lines do: announce cadences, units that answer a
// repeated 'Y' or not, USB adapters that hold replies, programming times,
// and one fault a run (a reply said again, a noise byte, a restart, a byte
// of the host's lost or garbled, a late page size), or what real lines and
// units add (random bit errors both ways, slow erases, long page writes,
// receivers that lose what comes while busy, links faster than the line).
// In every run that ends uploaded the unit holds the image in every block
// it counted and has counted every block, unless it programmed a frame the
// host never sent (a damage the frame's 8-bit sum cannot show) or the line
// made one frame answer into the other: counted apart. Every run ends,
// uploaded or stopped with the line too noisy, within its bound.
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
std::string GridHex(int blocks = ImageBlocks)
{
    std::string text;
    for (int block = 0; block < blocks; ++block) {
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

enum class TOutcome { Uploaded, TooNoisy, ChecksumBlind, WrongFlash, NoEnd };

const char* OutcomeName(TOutcome outcome)
{
    switch (outcome) {
    case TOutcome::Uploaded: return "uploaded";
    case TOutcome::TooNoisy: return "stopped, line too noisy";
    case TOutcome::ChecksumBlind: return "a frame or answer damaged beyond what a host can see";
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
    int StartOvers;
    int Erases;
    bool EndHeard;  // the unit took both end bytes
};

// What a run of the grid must end with.
enum class TMustEnd {
    Uploaded,              // the image in the flash
    UploadedOrTooNoisy,    // or stopped with the noisy-line message
};

class ExchangeGrid : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Container = new std::vector<uint8_t>(MakeContainer(GridHex(), "200822", '1'));
        FullContainer = new std::vector<uint8_t>(MakeContainer(GridHex(UploadImageBlocks), "200822", '1'));
        DemoContainer = new std::vector<uint8_t>(MakeContainer(GridHex(768), "200822", '1'));
    }
    static void TearDownTestSuite()
    {
        delete Container;
        delete FullContainer;
        delete DemoContainer;
    }

    TRunResult Run(const TRun& run, const std::vector<uint8_t>& container = *Container)
    {
        Desktop::Reset();
        Desktop::SetMessageBoxesPrinted(false);
        Application->Initialize();
        TSessionRig rig(container, static_cast<char>(run.Unit.Variant));
        TStartOvers startOvers;
        rig.Window->AddObserver(&startOvers);
        TModelLine line(run.Unit);
        rig.UsePort(line);
        const int64_t endedAt = RunOnModelLine(rig, line, 4 * ModelRunBound(run.Unit, UploadImageBlocks) + run.HostWaits,
                                               run.WakesOnInput);
        if (std::getenv("GRID_TRACE") != nullptr && (rig.Window->Visible() || std::getenv("GRID_ONLY") != nullptr))
            std::printf("%s: host sent %s\n", run.Name.c_str(), line.HostLog.substr(0, 300).c_str());
        // A page size that noise garbled may round the blocks up to the whole image.
        const int64_t bound = ModelRunBound(run.Unit, std::max(rig.Window->Session.BlockCount, ImageBlocks)) + run.HostWaits;
        if (std::getenv("GRID_TRACE") != nullptr && std::getenv("GRID_ONLY") != nullptr)
            std::printf("%s: ended at %lld ms, started over %d times\n", run.Name.c_str(),
                        static_cast<long long>(endedAt / 1000), startOvers.Times);
        return {Judge(*rig.Window, line), endedAt, bound, startOvers.Times, line.ErasesDone, line.EndBytesHeard == 2};
    }

    static TOutcome Judge(TUpload& window, const TModelLine& line)
    {
        if (window.Visible())
            return TOutcome::NoEnd;
        if (window.Session.LineTooNoisy())
            return TOutcome::TooNoisy;
        if (!window.Session.EndBytesSent())
            return TOutcome::NoEnd;
        const size_t bytes = static_cast<size_t>(line.Count) * 16;
        if (line.Count == window.Session.BlockCount && std::memcmp(line.Flash.data(), window.Session.FlashImage.Image, bytes) == 0)
            return TOutcome::Uploaded;
        const bool unseeable = line.ForeignBlocksProgrammed > 0 || line.AnswersMistaken > 0;
        return unseeable ? TOutcome::ChecksumBlind : TOutcome::WrongFlash;
    }

    // Runs every case; each failure names its run. Returns the outcomes counted.
    std::map<TOutcome, int> RunAll(const std::vector<TRun>& runs, TMustEnd must = TMustEnd::Uploaded)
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
            if (!Acceptable(result, must) && reported++ < 20)
                ADD_FAILURE() << run.Name << ": " << OutcomeName(result.Outcome) << " at " << result.EndedAt / 1000
                              << " ms (bound " << result.Bound / 1000 << " ms), started over " << result.StartOvers
                              << " times";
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

    static bool Acceptable(const TRunResult& result, TMustEnd must)
    {
        if (result.EndedAt > result.Bound)
            return false;
        switch (result.Outcome) {
        case TOutcome::Uploaded:
        case TOutcome::ChecksumBlind: return true;
        case TOutcome::TooNoisy: return must == TMustEnd::UploadedOrTooNoisy;
        default: return false;
        }
    }

    // How often the session started over.
    struct TStartOvers : TUploadObserver {
        void StartedOver(int32_t times) override { Times = times; }
        int Times = 0;
    };

    static std::vector<uint8_t>* Container;
    static std::vector<uint8_t>* FullContainer;
    static std::vector<uint8_t>* DemoContainer;
};

std::vector<uint8_t>* ExchangeGrid::Container = nullptr;
std::vector<uint8_t>* ExchangeGrid::FullContainer = nullptr;
std::vector<uint8_t>* ExchangeGrid::DemoContainer = nullptr;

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
    EXPECT_EQ(counts.at(TOutcome::Uploaded), 240) << "a unit that keeps its part is never stopped";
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
        // A unit that goes straight to programming never erases: it comes erased.
        {"straight to programming",
         [](TUnitBehaviour& unit) {
             unit.StraightToProgram = true;
             unit.InitialFill = 0xFF;
         }},
        {"straight to programming, a stray O after N #5",
         [](TUnitBehaviour& unit) {
             unit.StraightToProgram = true;
             unit.InitialFill = 0xFF;
             unit.NoiseByte = 'O';
             unit.NoiseLetter = 'N';
             unit.NoiseNth = 5;
             unit.NoiseOffset = 1 * Ms;
         }},
        {"frame 7 rejected", [](TUnitBehaviour& unit) { unit.RejectFrame = 7; }},
    };
    RunAll(Over(Bases(true), faults));
}

// --- what real lines and units add ---------------------------------------------

// The bases a line's or unit's behaviour is tried on: fewer than the full
// grid, every kind of host and adapter.
std::vector<TBase> LineBases()
{
    std::vector<TBase> bases;
    for (const TBase& base : Bases(false))
        if (base.Unit.ProgramMicros == 0)
            bases.push_back(base);
    return bases;
}

struct TGarble {
    std::string Name;
    TFault Fault;
};

// One byte garbled on the line where it hurts most.
std::vector<std::pair<std::string, TFault>> Garbles()
{
    std::vector<std::pair<std::string, TFault>> faults;
    const std::vector<int> into = {0x00, 0xFF, '1', 'Y', 'O', 'D', 'P', 'N', 'X', 'E', ';'};
    // The lead byte of frames 0, 5, 17 and 39: the unit reads the frame's
    // data, every value among them, as commands.
    for (int frame : {0, 5, 17, 39})
        for (int byte : into)
            faults.push_back({"lead of frame " + std::to_string(frame) + " garbled into " + std::to_string(byte),
                              [frame, byte](TUnitBehaviour& unit) {
                                  unit.GarbleHostByte = 3 + 18L * frame;
                                  unit.GarbleHostInto = static_cast<uint8_t>(byte);
                              }});
    // Each command and each end byte.
    for (long number : {0L, 1L, 2L, 723L, 724L})
        for (int byte : into)
            faults.push_back({"host byte " + std::to_string(number) + " garbled into " + std::to_string(byte),
                              [number, byte](TUnitBehaviour& unit) {
                                  unit.GarbleHostByte = number;
                                  unit.GarbleHostInto = static_cast<uint8_t>(byte);
                              }});
    // Each reply into each other letter, but a frame's answer into the
    // other answer: 'N' and 'X' differ in three bits, and no host can tell
    // one said for the other.
    const std::vector<std::pair<char, int>> replies = {{'V', 0}, {'O', 0}, {'D', 0}, {'P', 0},
                                                       {'N', 0}, {'N', 10}, {'N', 39}, {'X', 0}};
    for (const auto& [letter, nth] : replies)
        for (int byte : into) {
            if ((letter == 'N' && byte == 'X') || (letter == 'X' && byte == 'N'))
                continue;
            faults.push_back({std::string("reply ") + letter + " #" + std::to_string(nth) + " garbled into " +
                                  std::to_string(byte),
                              [letter = letter, nth = nth, byte](TUnitBehaviour& unit) {
                                  unit.GarbleLetter = letter;
                                  unit.GarbleNth = nth;
                                  unit.GarbleInto = static_cast<uint8_t>(byte);
                                  if (letter == 'X')
                                      unit.RejectFrame = 7;
                              }});
        }
    return faults;
}

TEST_F(ExchangeGrid, GarbledBytes)
{
    // A command garbled into no command is waited for as long as a unit may take.
    RunAll(Over(LineBases(), Garbles(), TBootExchange::EraseWaitMicros));
}

std::vector<std::pair<std::string, TFault>> BitErrors(double rate, int seeds)
{
    std::vector<std::pair<std::string, TFault>> faults;
    for (int seed = 1; seed <= seeds; ++seed) {
        char name[80];
        std::snprintf(name, sizeof name, "bit errors %g both ways, seed %d", rate, seed);
        faults.push_back({name, [rate, seed](TUnitBehaviour& unit) {
                              unit.BitErrorsToUnit = rate;
                              unit.BitErrorsToHost = rate;
                              unit.Seed = static_cast<uint64_t>(seed);
                          }});
    }
    return faults;
}

// Every start-over may cost the host's longest waits.
constexpr int64_t StartOverWaits = TBootExchange::MaxStartOvers * (TBootExchange::EraseWaitMicros / 4);

TEST_F(ExchangeGrid, BitErrorsBothWays)
{
    RunAll(Over(LineBases(), BitErrors(1e-5, 20), StartOverWaits));
    RunAll(Over(LineBases(), BitErrors(1e-4, 20), StartOverWaits));
    RunAll(Over(LineBases(), BitErrors(1e-3, 20), StartOverWaits), TMustEnd::UploadedOrTooNoisy);
}

// A slow erase costs one erase, however long it takes and whatever the unit
// does with what it hears meanwhile.
TEST_F(ExchangeGrid, SlowErases)
{
    std::vector<std::pair<std::string, TFault>> faults;
    for (int64_t erase : {50 * Ms, 300 * Ms, 2000 * Ms, 5000 * Ms, 10000 * Ms})
        for (TUnitBusyHearing hearing :
             {TUnitBusyHearing::KeepsAll, TUnitBusyHearing::KeepsLastTwo, TUnitBusyHearing::HearsNothing})
            faults.push_back({"erase " + std::to_string(erase / Ms) + " ms, hearing " +
                                  std::to_string(static_cast<int>(hearing)),
                              [erase, hearing](TUnitBehaviour& unit) {
                                  unit.EraseMicros = erase;
                                  unit.BusyHearing = hearing;
                              }});
    for (const TRun& run : Over(LineBases(), faults)) {
        const TRunResult result = Run(run);
        EXPECT_EQ(result.Outcome, TOutcome::Uploaded) << run.Name;
        EXPECT_EQ(result.Erases, 1) << run.Name;
        EXPECT_LE(result.EndedAt, result.Bound) << run.Name;
    }
}

// Page writes every 8 blocks, the block's answer after the write or before
// it, with a stray byte equal to the variant character before one. A unit
// that answers before the write and loses what comes meanwhile costs a few
// start-overs while the host learns to wait for its writes.
TEST_F(ExchangeGrid, PageWrites)
{
    std::vector<std::pair<std::string, TFault>> faults;
    for (int64_t write : {20 * Ms, 100 * Ms, 300 * Ms, 600 * Ms})
        for (bool before : {false, true})
            for (TUnitBusyHearing hearing :
                 {TUnitBusyHearing::KeepsAll, TUnitBusyHearing::KeepsLastTwo, TUnitBusyHearing::HearsNothing})
                for (bool stray : {false, true}) {
                    char name[120];
                    std::snprintf(name, sizeof name, "page write %lld ms, answered %s, hearing %d%s",
                                  static_cast<long long>(write / Ms), before ? "before" : "after",
                                  static_cast<int>(hearing), stray ? ", a stray announce before N #15" : "");
                    faults.push_back({name, [write, before, hearing, stray](TUnitBehaviour& unit) {
                                          unit.PageWriteMicros = write;
                                          unit.AckBeforeWrite = before;
                                          unit.BusyHearing = hearing;
                                          if (!stray)
                                              return;
                                          unit.NoiseByte = unit.Variant;
                                          unit.NoiseLetter = 'N';
                                          unit.NoiseNth = 15;
                                          unit.NoiseOffset = -1;
                                      }});
                }
    // The end bytes too wait for the last page's write.
    for (const TRun& run : Over(LineBases(), faults, StartOverWaits)) {
        const TRunResult result = Run(run);
        EXPECT_TRUE(Acceptable(result, TMustEnd::Uploaded)) << run.Name << ": " << OutcomeName(result.Outcome);
        EXPECT_TRUE(result.EndHeard) << run.Name;
    }
}

TEST_F(ExchangeGrid, LinksFasterThanTheLine)
{
    std::vector<std::pair<std::string, TFault>> faults;
    for (int64_t byte : {ModelByteMicros / 10, int64_t{0}})
        faults.push_back({"byte time " + std::to_string(byte) + " us",
                          [byte](TUnitBehaviour& unit) { unit.ByteMicros = byte; }});
    // The first reply sooner than the line allows waits its quiet.
    RunAll(Over(LineBases(), faults, TBootExchange::FrameWaitMicros));
}

// Whole images at each error rate, many seeds: at 1e-5 and 1e-4 every
// upload ends with the image, at 1e-3 with the image or the noisy-line
// message. Prints what the errors cost against the clean upload, per
// image, rate and host.
TEST_F(ExchangeGrid, BitErrorsOnWholeImages)
{
    constexpr int Seeds = 30;
    const std::vector<std::pair<const char*, const std::vector<uint8_t>*>> images = {{"768 blocks", DemoContainer},
                                                                                  {"1008 blocks", FullContainer}};
    for (const auto& [imageName, container] : images)
        for (bool wakes : {true, false}) {
            TRun clean{"clean", TUnitBehaviour{}, wakes, StartOverWaits};
            const TRunResult base = Run(clean, *container);
            ASSERT_EQ(base.Outcome, TOutcome::Uploaded);
            for (double rate : {1e-5, 1e-4, 1e-3}) {
                std::map<TOutcome, int> counts;
                int64_t total = 0;
                int startOvers = 0;
                for (const auto& [name, fault] : BitErrors(rate, Seeds)) {
                    TRun run{std::string(imageName) + ", " + name, TUnitBehaviour{}, wakes, StartOverWaits};
                    fault(run.Unit);
                    const TRunResult result = Run(run, *container);
                    ++counts[result.Outcome];
                    total += result.EndedAt;
                    startOvers += result.StartOvers;
                    const bool ok = result.Outcome == TOutcome::Uploaded || result.Outcome == TOutcome::ChecksumBlind ||
                                    (rate >= 1e-3 && result.Outcome == TOutcome::TooNoisy);
                    EXPECT_TRUE(ok) << run.Name << ": " << OutcomeName(result.Outcome);
                }
                std::printf("%s, %s, bit errors %g: %.2fx the clean upload's %.2f s, %.1f start-overs a run;",
                            imageName, wakes ? "host wakes on input" : "host ticks each ms", rate,
                            static_cast<double>(total) / Seeds / static_cast<double>(base.EndedAt),
                            static_cast<double>(base.EndedAt) / 1e6, static_cast<double>(startOvers) / Seeds);
                for (const auto& [outcome, count] : counts)
                    std::printf(" %s %d,", OutcomeName(outcome), count);
                std::printf("\n");
            }
        }
}

}  // namespace
