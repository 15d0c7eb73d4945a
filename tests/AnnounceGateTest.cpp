// The gate between two units on one port: a bootloader's announce opens
// it, the firmware's talk never does.

#include "AnnounceGate.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace {

// One run of the gate: the bytes go in with their times, then the gate is asked once, at CheckAt,
// whether it is open.
struct TGateCase {
    const char* Name;
    std::vector<std::pair<int64_t, uint8_t>> Bytes;  // ms from the gate's start, byte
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

// Several cases stand just around a limit: a first announce after 1000 ms of quiet counts and one
// after 999 does not, and with the second at 1250 the gate is open at 1300 but not at 1290.
// Without that quiet, three announces 250 ms apart open it and two do not.
TEST(AnnounceGate, OpensOnlyForABootloadersAnnounces)
{
    const std::vector<TGateCase> cases = {
        {"two announces after a quiet line", {{1000, '1'}, {1250, '1'}}, 1300, true},
        {"not before they settled", {{1000, '1'}, {1250, '1'}}, 1290, false},
        {"the line not quiet long enough", {{999, '1'}, {1250, '1'}}, 1300, false},
        {"the second too soon", {{1000, '1'}, {1050, '1'}}, 1200, false},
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
    };
    for (const TGateCase& c : cases) {
        // A new gate for each case, started at 0, so no bytes carry over.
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

}  // namespace
