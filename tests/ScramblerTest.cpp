#include "Scrambler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

std::vector<uint8_t> ScramblePass(const std::vector<uint8_t>& plain)
{
    ResetScrambler();
    std::vector<uint8_t> out;
    for (uint8_t b : plain)
        out.push_back(ScrambleByte(b));
    return out;
}

std::vector<uint8_t> UnscramblePass(const std::vector<uint8_t>& scrambled)
{
    ResetScrambler();
    std::vector<uint8_t> out;
    for (uint8_t b : scrambled)
        out.push_back(UnscrambleByte(b));
    return out;
}

uint8_t Key(int position) { return static_cast<uint8_t>(ScrambleKey[position]); }

}  // namespace

TEST(Scrambler, RoundTripOverAWholePayload)
{
    std::mt19937 random(1234);
    std::vector<uint8_t> plain(131072);
    for (uint8_t& b : plain)
        b = static_cast<uint8_t>(random());
    const std::vector<uint8_t> scrambled = ScramblePass(plain);
    EXPECT_NE(scrambled, plain);
    EXPECT_EQ(UnscramblePass(scrambled), plain);
}

TEST(Scrambler, ResetStartsAPassAgain)
{
    const std::vector<uint8_t> text = {'A', 'B', 'C'};
    const std::vector<uint8_t> first = ScramblePass(text);
    ScrambleByte(0);  // leaves the state somewhere in the middle
    EXPECT_EQ(ScramblePass(text), first);
}

struct ByteCase {
    const char* name;
    int position;  // byte n of a pass
    uint8_t expected;  // what a plain 0x41 becomes there
};

class ScramblerByteCase : public ::testing::TestWithParam<ByteCase> {};

TEST_P(ScramblerByteCase, KeyMaskAndCounter)
{
    const ByteCase& c = GetParam();
    const std::vector<uint8_t> s = ScramblePass(std::vector<uint8_t>(c.position + 1, 0x41));
    EXPECT_EQ(s[c.position], c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Scrambler, ScramblerByteCase,
    ::testing::Values(
        // byte 0: only the first key character is added
        ByteCase{"Byte0KeyOnly", 0, static_cast<uint8_t>(0x41 + Key(0))},
        // byte 1: mask and the counter addend 1
        ByteCase{"Byte1MaskAndAddend", 1, static_cast<uint8_t>(((0x41 + Key(1)) ^ ScrambleMask) + 1)},
        // byte 19: the key has wrapped to its first character; odd, so masked
        ByteCase{"Byte19KeyWraps", 19, static_cast<uint8_t>(((0x41 + Key(0)) ^ ScrambleMask) + 19)},
        // byte 38: key 0 again, even, no mask
        ByteCase{"Byte38EvenUnmasked", 38, static_cast<uint8_t>(0x41 + Key(0) + 38)},
        // byte 256: even and its low 8 bits are 0: neither mask nor addend
        ByteCase{"Byte256NoAddend", 256, static_cast<uint8_t>(0x41 + Key(256 % 19))},
        // byte 257: the addend is the low 8 bits of the counter, 1
        ByteCase{"Byte257LowBitsOnly", 257,
                 static_cast<uint8_t>(((0x41 + Key(257 % 19)) ^ ScrambleMask) + 1)}),
    [](const ::testing::TestParamInfo<ByteCase>& info) { return std::string(info.param.name); });

TEST(Scrambler, KeyAndMaskAreUsable)
{
    EXPECT_EQ(std::char_traits<char>::length(ScrambleKey), static_cast<size_t>(ScrambleKeyLength));
    EXPECT_NE(ScrambleMask, 0);
}
