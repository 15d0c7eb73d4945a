// The gate between two units on one port: a bootloader's announce opens
// it, the firmware's talk never does.

#include "AnnounceGate.h"
#include "SteadyClock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using TLine = std::vector<std::pair<int64_t, uint8_t>>;  // ms from the gate's start, byte

struct TGateCase {
    const char* Name;
    TLine Bytes;
    int64_t CheckAt;
    bool Open;
};

// Bytes of every value, one every 4 ms from `from`, the variant character among them.
std::vector<std::pair<int64_t, uint8_t>> EveryValue(int64_t from)
{
    std::vector<std::pair<int64_t, uint8_t>> bytes;
    // The last byte comes 255 * 4 = 1020 ms after `from`: announces from 1500 follow only 480 ms
    // of quiet, those from 2100 follow 1080.
    for (int value = 0; value < 256; ++value)
        bytes.emplace_back(from + value * 4, static_cast<uint8_t>(value));
    return bytes;
}

std::vector<std::pair<int64_t, uint8_t>> Then(std::vector<std::pair<int64_t, uint8_t>> bytes,
                                              std::vector<std::pair<int64_t, uint8_t>> more)
{
    bytes.insert(bytes.end(), more.begin(), more.end());
    return bytes;
}

TEST(AnnounceGate, OpensOnlyForABootloadersAnnounces)
{
    const std::vector<TGateCase> cases = {
        {"two announces after a quiet line", {{1000, '1'}, {1250, '1'}}, 1300, true},
        {"not before they settled", {{1000, '1'}, {1250, '1'}}, 1290, false},
        {"the line not quiet long enough", {{999, '1'}, {1250, '1'}}, 1300, false},
        {"two 50 ms apart, then no more", {{1000, '1'}, {1050, '1'}}, 1200, false},
        {"a byte between them", {{1000, '1'}, {1100, 'x'}, {1250, '1'}}, 1400, false},
        {"a byte right behind them", {{1000, '1'}, {1250, '1'}, {1260, 'A'}}, 1400, false},
        {"a lone first, then a bootloader", {{1000, '1'}, {2500, '1'}, {2750, '1'}}, 2800, true},
        {"announce-like bytes inside talk", {{0, 'a'}, {500, '1'}, {750, '1'}}, 900, false},
        {"every value, then announces too soon", Then(EveryValue(0), {{1500, '1'}, {1750, '1'}}), 1800, false},
        {"every value, then quiet, then announces", Then(EveryValue(0), {{2100, '1'}, {2350, '1'}}), 2400,
         true},
        {"only the other variants", {{1000, '2'}, {1250, '2'}}, 1300, false},
        {"a unit announcing already", {{0, 'x'}, {200, '1'}, {450, '1'}, {700, '1'}}, 760, true},
        {"two of them are not enough", {{0, 'x'}, {200, '1'}, {450, '1'}}, 600, false},
        {"a run broken by a byte", {{0, 'x'}, {200, '1'}, {300, 'y'}, {450, '1'}, {700, '1'}}, 760, false},
        {"2 s apart after a quiet of less than four", {{0, 'x'}, {3000, '1'}, {5000, '1'}}, 5500, false},
    };
    for (const TGateCase& c : cases) {
        TAnnounceGate gate('1', 0);
        for (const auto& [at, byte] : c.Bytes)
            gate.Take(byte, at);
        EXPECT_EQ(gate.OpenAt(c.CheckAt), c.Open) << c.Name;
    }
}

TEST(AnnounceGate, TheWaitEndsAtItsDeadlineOrWithTheLine)
{
    int line[2];
    ASSERT_EQ(pipe2(line, O_CLOEXEC), 0);
    TCancelKeys keys;
    // The write end is still open and nothing was written, so the deadline, 20 ms away, has to end
    // this wait.
    EXPECT_EQ(WaitForBootloader(line[0], '1', keys, SteadyMs() + 20), TGateEnd::TimedOut);
    ASSERT_EQ(write(line[1], "talk", 4), 4);
    close(line[1]);
    // Four bytes of talk and then the closed end are left to read; with -1 for the deadline, the
    // end of the line must end the wait.
    EXPECT_EQ(WaitForBootloader(line[0], '1', keys, -1), TGateEnd::LineFailed);
    close(line[0]);
}

// A bootloader's announces every cadenceMs from fromMs until untilMs, read
// `batch` at a time (an adapter holding them for its latency timer), each
// read at its last announce's time.
TLine Announces(int64_t fromMs, int64_t cadenceMs, int64_t untilMs, int batch = 1)
{
    TLine bytes;
    for (int64_t at = fromMs; at <= untilMs; at += cadenceMs)
        bytes.emplace_back(at, '1');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i].first = bytes[std::min(bytes.size() - 1, (i / batch + 1) * batch - 1)].first;
    return bytes;
}

// When the gate opens, looked at as WaitForBootloader does: as bytes come
// and at the gate's own times; -1 when it stays shut.
int64_t OpensAt(const TLine& line)
{
    TAnnounceGate gate('1', 0);
    for (size_t i = 0; i < line.size();) {
        const int64_t at = line[i].first;
        const int64_t check = gate.NextCheckMs();
        if (check >= 0 && check < at && gate.OpenAt(check))
            return check;
        for (; i < line.size() && line[i].first == at; ++i)
            gate.Take(line[i].second, at);
        if (gate.OpenAt(at))
            return at;
    }
    const int64_t check = gate.NextCheckMs();
    return check >= 0 && gate.OpenAt(check) ? check : -1;
}

// Every bootloader cadence is taken, announces back to back as well: two
// announces after a line quiet for a second and four cadences, three right
// behind the firmware's talk, and within half a second of the deciding one.
TEST(AnnounceGate, OpensForEveryBootloaderCadence)
{
    struct TCadence {
        int64_t Ms;
        int Batch;
    };
    for (const TCadence cadence : {TCadence{1, 1}, {1, 16}, {2, 1}, {2, 8}, {20, 1}, {50, 1}, {250, 1}, {1000, 1},
                                   {2000, 1}}) {
        const std::string name = std::to_string(cadence.Ms) + " ms, " + std::to_string(cadence.Batch) + " a read";
        const int64_t quietFrom = std::max<int64_t>(1000, 4 * cadence.Ms);
        const int64_t afterQuiet = OpensAt(Announces(quietFrom, cadence.Ms, quietFrom + 10'000, cadence.Batch));
        EXPECT_GE(afterQuiet, quietFrom + cadence.Ms) << name << ", after a quiet line";
        EXPECT_LE(afterQuiet, quietFrom + cadence.Ms + 500) << name << ", after a quiet line";

        const int64_t talkEnd = 5;
        const int64_t afterTalk =
            OpensAt(Then({{0, 'x'}, {talkEnd, 'y'}}, Announces(talkEnd + 1, cadence.Ms, 20'000, cadence.Batch)));
        EXPECT_GE(afterTalk, talkEnd + 1 + 2 * cadence.Ms) << name << ", after talk";
        EXPECT_LE(afterTalk, talkEnd + 1 + 2 * cadence.Ms + 500) << name << ", after talk";
    }
}

// The variant character repeated at such a rate, with other bytes in
// between, or that stops, is the firmware's talk.
TEST(AnnounceGate, StaysShutForFirmwareTalk)
{
    const auto repeated = [](const std::string& text, int64_t fromMs, int64_t everyMs, int64_t untilMs) {
        TLine bytes;
        for (int64_t at = fromMs; at <= untilMs; at += everyMs)
            for (char c : text)
                bytes.emplace_back(at, static_cast<uint8_t>(c));
        return bytes;
    };
    TLine alternating;
    for (int64_t at = 1000; at <= 6000; ++at)
        alternating.emplace_back(at, at % 2 == 0 ? '1' : 'x');
    TLine everyValue;
    for (int round = 0; round < 8; ++round)
        everyValue = Then(everyValue, EveryValue(1000 + round * 1024));
    const std::vector<std::pair<const char*, TLine>> cases = {
        {"the variant character and another, 1 ms apart", alternating},
        {"every value, 4 ms apart, again and again", everyValue},
        {"a text that holds the variant character, every 100 ms", repeated("111 ok\r\n", 1000, 100, 6000)},
        {"the variant character twice back to back, then no more", repeated("11", 1000, 1, 1000)},
        {"a burst of it, then no more", Announces(1000, 1, 1010, 4)},
        {"a run cut short by talk", Then(Announces(1000, 20, 1060), {{1065, 'x'}})},
        {"alone, but 2.5 s apart", repeated("1", 1000, 2500, 16000)},
    };
    for (const auto& [name, bytes] : cases)
        EXPECT_EQ(OpensAt(bytes), -1) << name;
}

// The wait itself, on a pipe with real time: a 1 ms cadence as fast as the
// writer goes, and Enter passed on with the line silent.
TEST(AnnounceGate, TheWaitOpensForFastAnnouncesAndForEnter)
{
    int line[2];
    ASSERT_EQ(pipe2(line, O_CLOEXEC), 0);
    std::atomic<bool> stop{false};
    std::thread bootloader([&] {
        while (!stop && write(line[1], "1", 1) == 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    TCancelKeys keys;
    EXPECT_EQ(WaitForBootloader(line[0], '1', keys, SteadyMs() + 10'000), TGateEnd::Opened);
    stop = true;
    bootloader.join();
    close(line[1]);

    int silent[2];
    ASSERT_EQ(pipe2(silent, O_CLOEXEC), 0);
    PassEnter(getpid());
    EXPECT_EQ(WaitForBootloader(silent[0], '1', keys, SteadyMs() + 10'000), TGateEnd::Opened);
    for (int fd : {line[0], silent[0], silent[1]})
        close(fd);
}

}  // namespace
