// The model unit and line themselves, driven by a scripted host: the time a
// unit takes to erase and to write its pages, what it hears meanwhile, bits
// flipped on the line, a link faster than the line, and the blocks it
// programmed from frames the host never wrote.

#include "ModelLine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int64_t Ms = 1000;
constexpr int64_t Byte = ModelByteMicros;

// A unit that announces once, at once, so that only the script's bytes
// come back.
TUnitBehaviour QuietUnit()
{
    TUnitBehaviour unit;
    unit.AnnounceEvery = 0;
    return unit;
}

TBlockFrame FrameOf(const std::vector<uint8_t>& data)
{
    TBlockFrame frame{};
    frame[0] = ';';
    unsigned sum = 0;
    for (size_t i = 0; i < 16 && i < data.size(); ++i) {
        frame[i + 1] = data[i];
        sum += data[i];
    }
    frame[17] = static_cast<uint8_t>(sum & 0xFF);
    return frame;
}

// Block n's frame: data that holds no command letter.
TBlockFrame BlockFrame(int n)
{
    std::vector<uint8_t> data(16);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(0x80 + n * 16 + static_cast<int>(i));
    return FrameOf(data);
}

// The host's end: writes when told and takes in each byte as it arrives.
struct THost {
    explicit THost(const TUnitBehaviour& unit) : Line(unit) {}

    void Write(const std::string& bytes)
    {
        for (char byte : bytes)
            Line.WriteByte(static_cast<uint8_t>(byte));
    }

    // Runs the line up to t, reading each byte at its arrival.
    void RunTo(int64_t t)
    {
        for (int64_t next = std::min(Line.NextEvent(), Line.NextArrival()); next <= t;
             next = std::min(Line.NextEvent(), Line.NextArrival()))
            Advance(next);
        Advance(t);
    }

    // Runs until `count` bytes in all have come or `limit` passes; true if they came.
    bool WaitFor(size_t count, int64_t limit)
    {
        while (Heard.size() < count) {
            const int64_t next = std::min(Line.NextEvent(), Line.NextArrival());
            if (next > limit)
                return false;
            Advance(next);
        }
        return true;
    }

    // 'Y' answered 'O'; with `program`, 'D' and 'P' answered too.
    void Connect(bool program)
    {
        RunTo(1 * Ms);
        Write("Y");
        ASSERT_TRUE(WaitFor(2, Line.Now + 10 * Ms));
        if (!program)
            return;
        Write("D");
        ASSERT_TRUE(WaitFor(3, Line.Now + 1000 * Ms));
        Write("P");
        ASSERT_TRUE(WaitFor(6, Line.Now + 10 * Ms));
    }

    std::string HeardSince(size_t from) const { return Heard.substr(std::min(from, Heard.size())); }

    TModelLine Line;
    std::string Heard;             // what reached the host, the announce first
    std::vector<int64_t> HeardAt;  // and when

private:
    void Advance(int64_t t)
    {
        Line.Now = std::max(Line.Now, t);
        Line.RunUntil(Line.Now);
        uint8_t byte = 0;
        while (Line.ReadByte(byte)) {
            Heard += static_cast<char>(byte);
            HeardAt.push_back(Line.Now);
        }
    }
};

std::string PageSizeAnswer(uint16_t pageSize)
{
    return std::string("P") + static_cast<char>(pageSize >> 8) + static_cast<char>(pageSize & 0xFF);
}

TEST(ModelUnit, EraseAnswerComesWhenTheEraseIsDone)
{
    for (int64_t erase : {int64_t{0}, 40 * Ms}) {
        SCOPED_TRACE("erase " + std::to_string(erase) + " µs");
        TUnitBehaviour unit = QuietUnit();
        unit.EraseMicros = erase;
        THost host(unit);
        host.Connect(false);
        host.RunTo(host.Line.Now + 1 * Ms);
        const size_t before = host.Heard.size();
        const int64_t sent = host.Line.Now;
        host.Write("D");
        ASSERT_TRUE(host.WaitFor(before + 1, sent + 1000 * Ms));
        EXPECT_EQ(host.Heard[before], 'D');
        EXPECT_EQ(host.HeardAt[before] - sent, 2 * Byte + erase);
        EXPECT_EQ(host.Line.ErasesDone, 1);
        EXPECT_EQ(host.Line.Flash.front(), 0xFF);
    }
}

// A unit that goes straight to programming answers 'Y' with the page size
// at once and erases nothing: it comes erased unless told otherwise.
TEST(ModelUnit, StraightToProgrammingErasesNothing)
{
    for (int fill : {-1, 0xA5}) {
        SCOPED_TRACE("initial fill " + std::to_string(fill));
        TUnitBehaviour unit = QuietUnit();
        unit.StraightToProgram = true;
        unit.EraseMicros = 40 * Ms;
        unit.InitialFill = fill;
        THost host(unit);
        host.RunTo(1 * Ms);
        const int64_t sent = host.Line.Now;
        host.Write("Y");
        ASSERT_TRUE(host.WaitFor(4, sent + 1000 * Ms));
        EXPECT_EQ(host.Heard, "1" + PageSizeAnswer(128));
        EXPECT_EQ(host.HeardAt[1] - sent, 2 * Byte);
        host.Line.WriteFrame(BlockFrame(0));
        ASSERT_TRUE(host.WaitFor(5, host.Line.Now + 100 * Ms));
        EXPECT_EQ(host.Line.ErasesDone, 0);
        EXPECT_EQ(host.Line.Count, 1);
        const uint8_t erased = fill < 0 ? 0xFF : static_cast<uint8_t>(fill);
        EXPECT_EQ(host.Line.Flash[0], BlockFrame(0)[1] & erased);
        EXPECT_EQ(host.Line.Flash[16], erased);
    }
}

TEST(ModelUnit, PageWriteDelaysThePagesLastAnswer)
{
    constexpr int64_t Program = 1 * Ms;
    constexpr int64_t Write = 20 * Ms;
    constexpr int64_t RoundTrip = 19 * Byte + Program;  // the frame out, the 'N' back
    struct TCase {
        const char* Name;
        uint16_t PageSize;
        int64_t PageWriteMicros;
        bool AckBeforeWrite;
        std::vector<int64_t> Answered;  // each block's 'N', after its frame was sent
    };
    const std::vector<TCase> cases = {
        {"no page write", 32, 0, false, {RoundTrip, RoundTrip, RoundTrip, RoundTrip}},
        {"two blocks a page", 32, Write, false, {RoundTrip, RoundTrip + Write, RoundTrip, RoundTrip + Write}},
        // The next frame arrives during the write and is read when it is done.
        {"two blocks a page, answered first", 32, Write, true, {RoundTrip, RoundTrip, Write + Program, RoundTrip}},
        {"a page below a block", 8, Write, false, {RoundTrip + Write, RoundTrip + Write, RoundTrip + Write, RoundTrip + Write}},
        {"a block a page, answered first", 16, Write, true, {RoundTrip, Write + Program, Write + Program, Write + Program}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TUnitBehaviour unit = QuietUnit();
        unit.PageSize = c.PageSize;
        unit.ProgramMicros = Program;
        unit.PageWriteMicros = c.PageWriteMicros;
        unit.AckBeforeWrite = c.AckBeforeWrite;
        THost host(unit);
        host.Connect(true);
        std::vector<int64_t> answered;
        for (int block = 0; block < 4; ++block) {
            const int64_t sent = host.Line.Now;
            host.Line.WriteFrame(BlockFrame(block));
            ASSERT_TRUE(host.WaitFor(host.Heard.size() + 1, sent + 1000 * Ms));
            EXPECT_EQ(host.Heard.back(), 'N');
            answered.push_back(host.HeardAt.back() - sent);
        }
        EXPECT_EQ(answered, c.Answered);
        EXPECT_EQ(host.Line.Count, 4);
        EXPECT_EQ(host.Line.ForeignBlocksProgrammed, 0);
    }
}

// "YYP" arrives while the unit erases or writes a page; a unit that hears
// it answers 'O' to each 'Y' and the page size to 'P'.
TEST(ModelUnit, BytesArrivingWhileBusy)
{
    constexpr uint16_t PageSize = 16;
    const std::string o = "O";
    const std::string p = PageSizeAnswer(PageSize);
    struct THearing {
        TUnitBusyHearing Hearing;
        std::string Answers;
    };
    const std::vector<THearing> hearings = {{TUnitBusyHearing::KeepsAll, o + o + p},
                                            {TUnitBusyHearing::KeepsLastTwo, o + p},
                                            {TUnitBusyHearing::HearsNothing, ""}};
    for (bool erase : {true, false})
        for (const THearing& h : hearings) {
            SCOPED_TRACE(std::string(erase ? "erasing, " : "writing a page, ") + "hearing " +
                         std::to_string(static_cast<int>(h.Hearing)));
            TUnitBehaviour unit = QuietUnit();
            unit.AnswerEveryY = true;
            unit.PageSize = PageSize;
            unit.EraseMicros = 20 * Ms;
            unit.PageWriteMicros = 20 * Ms;
            unit.BusyHearing = h.Hearing;
            THost host(unit);
            host.Connect(!erase);
            const size_t before = host.Heard.size();
            const int64_t sent = host.Line.Now;
            if (erase)
                host.Write("D");
            else
                host.Line.WriteFrame(BlockFrame(0));
            host.RunTo(sent + 19 * Byte + 1 * Ms);  // busy from the command's last byte on, 20 ms
            host.Write("YYP");
            host.RunTo(sent + 200 * Ms);
            EXPECT_EQ(host.HeardSince(before), (erase ? "D" : "N") + h.Answers);
        }
}

// Programming a block is not a page write: a byte sent right behind the
// frame arrives while the block is programmed and is heard, by a unit
// that hears nothing during the write that follows.
TEST(ModelUnit, ByteArrivingWhileABlockIsProgrammedIsHeard)
{
    for (bool ackBeforeWrite : {false, true}) {
        SCOPED_TRACE(ackBeforeWrite ? "answered before the write" : "answered after it");
        TUnitBehaviour unit = QuietUnit();
        unit.AnswerEveryY = true;
        unit.PageSize = 16;
        unit.ProgramMicros = 3 * Ms;
        unit.PageWriteMicros = 20 * Ms;
        unit.AckBeforeWrite = ackBeforeWrite;
        unit.BusyHearing = TUnitBusyHearing::HearsNothing;
        THost host(unit);
        host.Connect(true);
        const size_t before = host.Heard.size();
        host.Line.WriteFrame(BlockFrame(0));
        host.Write("Y");
        host.RunTo(host.Line.Now + 200 * Ms);
        EXPECT_EQ(host.HeardSince(before), "NO");
    }
}

// The gap that drops a frame counts from when the unit reads again, not from
// when the frame's bytes arrived during a write longer than the gap.
TEST(ModelUnit, FrameSentDuringALongWriteIsProgrammed)
{
    TUnitBehaviour unit = QuietUnit();
    unit.PageSize = 16;
    unit.PageWriteMicros = 3 * unit.FrameGap;
    unit.AckBeforeWrite = true;
    THost host(unit);
    host.Connect(true);
    const size_t before = host.Heard.size();
    host.Line.WriteFrame(BlockFrame(0));
    ASSERT_TRUE(host.WaitFor(before + 1, host.Line.Now + 100 * Ms));
    host.Line.WriteFrame(BlockFrame(1));
    host.RunTo(host.Line.Now + 500 * Ms);
    EXPECT_EQ(host.HeardSince(before), "NN");
    EXPECT_EQ(host.Line.Count, 2);
}

// A run that sends without waiting for answers: the same bytes at the same
// times whatever the line does to them.
struct TTranscript {
    std::string Heard;
    std::vector<int64_t> HeardAt;
    std::vector<uint8_t> Flash;
    int Count;
    int Garbled;
    bool operator==(const TTranscript& other) const
    {
        return Heard == other.Heard && HeardAt == other.HeardAt && Flash == other.Flash && Count == other.Count &&
               Garbled == other.Garbled;
    }
};

constexpr int BlindBlocks = 40;

TTranscript BlindUpload(const TUnitBehaviour& unit)
{
    THost host(unit);
    int64_t t = 1 * Ms;
    auto writeAt = [&](const std::string& bytes) {
        host.RunTo(t);
        host.Write(bytes);
        t += 10 * Ms;
    };
    writeAt("Y");
    writeAt("D");
    writeAt("P");
    for (int block = 0; block < BlindBlocks; ++block) {
        host.RunTo(t);
        host.Line.WriteFrame(BlockFrame(block));
        t += 10 * Ms;
    }
    writeAt("EE");
    host.RunTo(t + 100 * Ms);
    return {host.Heard, host.HeardAt, host.Line.Flash, host.Line.Count, host.Line.Garbled};
}

// The unit's faults as the line's host hears them, on a run that sends
// without waiting for answers ('Y', 'D', 'P' and 40 frames 10 ms apart).
TEST(ModelUnit, FaultsOfTheUnit)
{
    const std::string p = PageSizeAnswer(128);
    const std::string n40(BlindBlocks, 'N');
    struct TCase {
        const char* Name;
        std::function<void(TUnitBehaviour&)> Fault;
        std::string HeardFirst;  // what the host hears first
        int Count;
    };
    const std::vector<TCase> cases = {
        {"announce said again 1 ms later",
         [](TUnitBehaviour& u) { u.RepeatLetter = 'V'; u.RepeatNth = 0; u.RepeatAfter = 1 * Ms; }, "11OD" + p + n40,
         BlindBlocks},
        {"P said again", [](TUnitBehaviour& u) { u.RepeatLetter = 'P'; u.RepeatNth = 0; }, "1OD" + p + p + n40,
         BlindBlocks},
        {"noise just before N #0",
         [](TUnitBehaviour& u) { u.NoiseByte = 'Z'; u.NoiseLetter = 'N'; u.NoiseNth = 0; u.NoiseOffset = -1; },
         "1OD" + p + "Z" + n40, BlindBlocks},
        {"noise 1 ms after D #0",
         [](TUnitBehaviour& u) { u.NoiseByte = 'Z'; u.NoiseLetter = 'D'; u.NoiseNth = 0; u.NoiseOffset = 1 * Ms; },
         "1ODZ" + p + n40, BlindBlocks},
        {"O garbled into Q", [](TUnitBehaviour& u) { u.GarbleLetter = 'O'; u.GarbleNth = 0; u.GarbleInto = 'Q'; },
         "1QD" + p + n40, BlindBlocks},
        {"announce garbled", [](TUnitBehaviour& u) { u.GarbleLetter = 'V'; u.GarbleNth = 0; u.GarbleInto = 'Q'; },
         "QOD" + p + n40, BlindBlocks},
        {"frame 7 rejected", [](TUnitBehaviour& u) { u.RejectFrame = 7; },
         "1OD" + p + std::string(7, 'N') + "X" + std::string(BlindBlocks - 8, 'N'), BlindBlocks - 1},
        {"restart after N #39", [](TUnitBehaviour& u) { u.RestartLetter = 'N'; u.RestartNth = 39; },
         "1OD" + p + n40 + "1", BlindBlocks},
        {"restart after N #9, off 5 ms",
         [](TUnitBehaviour& u) { u.RestartLetter = 'N'; u.RestartNth = 9; u.RestartQuiet = 5 * Ms; },
         "1OD" + p + std::string(10, 'N') + "1", 10},
        {"restart as frame 9 completes", [](TUnitBehaviour& u) { u.RestartAtFrame = 9; },
         "1OD" + p + std::string(9, 'N') + "1", 9},
        {"reset on the first Y", [](TUnitBehaviour& u) { u.ResetOnFirstY = true; }, "11", 0},
        {"switched on at 15 ms", [](TUnitBehaviour& u) { u.SwitchedOnAt = 15 * Ms; }, "1", 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TUnitBehaviour unit = QuietUnit();
        c.Fault(unit);
        const TTranscript run = BlindUpload(unit);
        EXPECT_EQ(run.Heard.substr(0, c.HeardFirst.size()), c.HeardFirst);
        EXPECT_EQ(run.Count, c.Count);
    }
}

TEST(ModelLineBitErrors, RateZeroChangesNothing)
{
    const TTranscript clean = BlindUpload(QuietUnit());
    ASSERT_EQ(clean.Count, BlindBlocks);
    EXPECT_EQ(clean.Heard, "1OD" + PageSizeAnswer(128) + std::string(BlindBlocks, 'N'));
    TUnitBehaviour unit = QuietUnit();
    unit.BitErrorsToUnit = 0;
    unit.BitErrorsToHost = 0;
    unit.Seed = 12345;
    const TTranscript zero = BlindUpload(unit);
    EXPECT_TRUE(zero == clean);
    EXPECT_EQ(zero.Garbled, 0);
}

TEST(ModelLineBitErrors, RateOneComplementsEveryByte)
{
    const auto flipped = [](char byte) { return static_cast<char>(~static_cast<uint8_t>(byte)); };
    struct TCase {
        const char* Name;
        double ToUnit, ToHost;
    };
    for (const TCase& c : {TCase{"to the unit", 1, 0}, TCase{"to the host", 0, 1}, TCase{"both ways", 1, 1}}) {
        SCOPED_TRACE(c.Name);
        TUnitBehaviour unit = QuietUnit();
        unit.BitErrorsToUnit = c.ToUnit;
        unit.BitErrorsToHost = c.ToHost;
        THost host(unit);
        host.RunTo(1 * Ms);
        // The unit answers only a 'Y' as it arrives.
        host.Write(std::string(1, c.ToUnit > 0 ? flipped('Y') : 'Y'));
        host.RunTo(20 * Ms);
        const std::string sent = "1O";
        std::string expected = sent;
        if (c.ToHost > 0)
            std::transform(sent.begin(), sent.end(), expected.begin(), flipped);
        EXPECT_EQ(host.Heard, expected);
        EXPECT_EQ(host.Line.Garbled, (c.ToUnit > 0 ? 1 : 0) + (c.ToHost > 0 ? 2 : 0));
    }
}

TEST(ModelLineBitErrors, SeedMakesTheRunAndRateTheCount)
{
    TUnitBehaviour unit = QuietUnit();
    unit.BitErrorsToUnit = 0.01;
    unit.BitErrorsToHost = 0.01;
    unit.Seed = 7;
    const TTranscript first = BlindUpload(unit);
    EXPECT_TRUE(BlindUpload(unit) == first);
    unit.Seed = 8;
    EXPECT_FALSE(BlindUpload(unit) == first);
    // About 770 bytes of 8 bits at 1 %: some 60 garbled, not a tenth of it
    // nor all of them.
    EXPECT_GT(first.Garbled, 30);
    EXPECT_LT(first.Garbled, 95);
}

TEST(ModelLine, FasterLinkAnswersSooner)
{
    struct TCase {
        int64_t ByteMicros;
        int64_t AdapterLatency;
    };
    for (const TCase& c : {TCase{Byte, 0}, TCase{Byte / 10, 0}, TCase{0, 0}, TCase{0, 16 * Ms}}) {
        SCOPED_TRACE("byte " + std::to_string(c.ByteMicros) + " µs, adapter " + std::to_string(c.AdapterLatency));
        TUnitBehaviour unit = QuietUnit();
        unit.ByteMicros = c.ByteMicros;
        unit.AdapterLatency = c.AdapterLatency;
        THost host(unit);
        host.RunTo(20 * Ms);  // the announce let out of the adapter
        const int64_t sent = host.Line.Now;
        host.Write("Y");
        host.RunTo(sent);  // a link that takes no time answers at once
        ASSERT_TRUE(host.WaitFor(2, sent + 100 * Ms));
        EXPECT_EQ(host.Heard, "1O");
        EXPECT_EQ(host.HeardAt.back() - sent, 2 * c.ByteMicros + c.AdapterLatency);
    }
    TUnitBehaviour instant = QuietUnit();
    instant.ByteMicros = 0;
    instant.AdapterLatency = 16 * Ms;
    const TTranscript run = BlindUpload(instant);
    EXPECT_EQ(run.Count, BlindBlocks);
    EXPECT_EQ(run.Heard, "1OD" + PageSizeAnswer(128) + std::string(BlindBlocks, 'N'));
}

// A block counts as foreign when the unit programmed it from 18 bytes the
// host never wrote as a frame.
TEST(ModelUnit, ForeignBlocksProgrammed)
{
    // Frame A's lead is lost; its sixth data byte is ';', which with A's
    // rest and B's first bytes makes 18 bytes whose checksum holds.
    std::vector<uint8_t> aData(16, 0x01);
    aData[5] = ';';
    const TBlockFrame a = FrameOf(aData);
    std::vector<uint8_t> pieced(a.begin() + 7, a.end());  // A's data after the ';', and its checksum
    std::vector<uint8_t> bData(16, 0x02);
    pieced.push_back(';');
    pieced.insert(pieced.end(), bData.begin(), bData.begin() + 4);
    unsigned sum = 0;
    for (uint8_t byte : pieced)
        sum += byte;
    bData[4] = static_cast<uint8_t>(sum & 0xFF);
    const TBlockFrame b = FrameOf(bData);

    TBlockFrame compensated = BlockFrame(0);  // two bits changed that keep the checksum
    compensated[1] ^= 0x01;
    compensated[2] ^= 0x01;
    ASSERT_EQ(compensated[1] + compensated[2], BlockFrame(0)[1] + BlockFrame(0)[2]);

    struct TCase {
        const char* Name;
        std::vector<TBlockFrame> Frames;  // written as frames
        std::vector<TBlockFrame> Heard;   // written byte by byte: what a damaged frame arrives as
        bool LoseFirstLead;
        int Count;
        int Foreign;
    };
    const std::vector<TCase> cases = {
        {"the host's frame", {BlockFrame(0)}, {}, false, 1, 0},
        {"the host's frame twice", {BlockFrame(0), BlockFrame(0)}, {}, false, 2, 0},
        {"a frame with two compensating bit changes", {BlockFrame(0)}, {compensated}, false, 2, 1},
        {"pieced together after a lost lead", {a, b}, {}, true, 1, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TUnitBehaviour unit = QuietUnit();
        if (c.LoseFirstLead)
            unit.LoseHostByte = 3;  // after 'Y', 'D' and 'P'
        THost host(unit);
        host.Connect(true);
        for (const TBlockFrame& frame : c.Frames) {
            host.Line.WriteFrame(frame);
            host.RunTo(host.Line.Now + 20 * Ms);
        }
        for (const TBlockFrame& frame : c.Heard) {
            for (uint8_t byte : frame)
                host.Line.WriteByte(byte);
            host.RunTo(host.Line.Now + 20 * Ms);
        }
        EXPECT_EQ(host.Line.Count, c.Count);
        EXPECT_EQ(host.Line.ForeignBlocksProgrammed, c.Foreign);
    }
}

TEST(ModelUnit, EraseAnsweredAfterTheEndBytes)
{
    struct TCase {
        const char* Name;
        int64_t EraseMicros;
        int64_t EndBytesAfter;  // the 'D' was sent
        bool After;
    };
    for (const TCase& c : {TCase{"answered before the end bytes", 0, 10 * Ms, false},
                           TCase{"still erasing as the end bytes go", 40 * Ms, 1 * Ms, true}}) {
        SCOPED_TRACE(c.Name);
        TUnitBehaviour unit = QuietUnit();
        unit.EraseMicros = c.EraseMicros;
        THost host(unit);
        host.Connect(false);
        const int64_t sent = host.Line.Now;
        host.Write("D");
        host.RunTo(sent + c.EndBytesAfter);
        host.Write("EE");
        host.RunTo(sent + 200 * Ms);
        EXPECT_EQ(host.HeardSince(2), "D");
        EXPECT_EQ(host.Line.ErasesDone, 1);
        EXPECT_EQ(host.Line.EraseAnsweredAfterEndBytes, c.After);
    }
}

// 'E' and 'D' are a bit apart: on a noisy line an end byte now and then
// arrives as 'D', and the only erase of such a run comes after the end.
TEST(ModelUnit, EndByteArrivingAsAnEraseIsNoticed)
{
    int erasedRuns = 0;
    for (uint64_t seed = 1; seed <= 300; ++seed) {
        TUnitBehaviour unit = QuietUnit();
        unit.BitErrorsToUnit = 0.125;
        unit.Seed = seed;
        THost host(unit);
        for (int tries = 0; tries < 30 && host.Heard.find('O') == std::string::npos; ++tries) {
            host.Write("Y");
            host.RunTo(host.Line.Now + 5 * Ms);
        }
        if (host.Heard.find('O') == std::string::npos)
            continue;
        host.Write("EE");
        host.RunTo(host.Line.Now + 200 * Ms);
        EXPECT_EQ(host.Line.EraseAnsweredAfterEndBytes, host.Line.ErasesDone > 0) << "seed " << seed;
        erasedRuns += host.Line.ErasesDone > 0;
    }
    EXPECT_GT(erasedRuns, 0);
}

}  // namespace
