/*
 * Checks how ReadContainerLine cuts a scrambled payload into lines of text. The table cases
 * scramble a text, read it back until null is returned and compare the lines; two single tests
 * read from inside a whole container and with a small limit. The scrambler keeps its state outside
 * the stream, so ResetScrambler has to run before each pass over a payload, whether it scrambles
 * or reads.
 */
#include "ContainerLine.h"

#include "ContainerTestSupport.h"
#include "Scrambler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Scrambles text as a payload and reads it back through ReadContainerLine,
// returning the lines it gave until it returned none.
std::vector<std::string> ReadAllLines(const std::string& text)
{
    std::vector<uint8_t> payload;
    ResetScrambler();
    for (char c : text)
        payload.push_back(ScrambleByte(static_cast<uint8_t>(c)));
    TByteStream stream(payload.data(), payload.size());
    ResetScrambler();
    std::vector<std::string> lines;
    // One byte more than the limit of 255, for the terminating zero.
    char buffer[256];
    while (ReadContainerLine(buffer, 255, stream) != nullptr)
        lines.emplace_back(buffer);
    return lines;
}

struct LineCase {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
};

class ContainerLineCase : public ::testing::TestWithParam<LineCase> {};

TEST_P(ContainerLineCase, Lines)
{
    EXPECT_EQ(ReadAllLines(GetParam().text), GetParam().lines);
}

// A full buffer ends a line before the next byte is looked at. With 255 characters and a line
// feed, the line feed is therefore read by the next call and gives an empty line; 300 characters
// come back as 255 and 45.
INSTANTIATE_TEST_SUITE_P(
    ReadContainerLine, ContainerLineCase,
    ::testing::Values(
        LineCase{"CrLfEndsWithoutBoth", ":00000001FF\r\n", {":00000001FF"}},
        LineCase{"LfOnly", "a\nb\n", {"a", "b"}},
        LineCase{"EmptyLinesAreLines", "\n\r\nx\n", {"", "", "x"}},
        LineCase{"CharactersBehindCrAreHidden", "ab\rcd\n", {"ab"}},
        LineCase{"EndInsideALine", "abc\nde", {"abc", "de"}},
        LineCase{"EndAfterLineFeed", "abc\n", {"abc"}},
        LineCase{"EmptyStream", "", {}},
        LineCase{"Exactly255ThenLf", std::string(255, 'a') + "\n", {std::string(255, 'a'), ""}},
        LineCase{"Exactly256", std::string(256, 'b'), {std::string(255, 'b'), "b"}},
        LineCase{"ThreeHundred", std::string(300, 'c') + "\n",
                 {std::string(255, 'c'), std::string(45, 'c')}}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST(ReadContainerLine, UnscramblesInStepWithThePayloadOffset)
{
    // Every byte read, line feeds included, advances the unscrambler; a reader
    // that skipped them would garble the second line.
    const std::vector<uint8_t> container = MakeContainer("first\r\nsecond\n");
    TByteStream stream(container.data(), container.size());
    // Scrambling counts from the payload's first byte, so the stream must stand there when the
    // scrambler is reset.
    stream.Seek(PayloadOffset, soFromBeginning);
    ResetScrambler();
    char buffer[256];
    ASSERT_NE(ReadContainerLine(buffer, 255, stream), nullptr);
    EXPECT_STREQ(buffer, "first");
    ASSERT_NE(ReadContainerLine(buffer, 255, stream), nullptr);
    EXPECT_STREQ(buffer, "second");
}

TEST(ReadContainerLine, NeverWritesBehindLimit)
{
    // Ten characters and the terminating zero. The fill with # makes sure that a zero found at
    // index 10 was written by the reader.
    char buffer[11];
    std::memset(buffer, '#', sizeof buffer);
    // Forty bytes without a line feed, so the limit ends the line and not the data.
    std::vector<uint8_t> payload(40, 0);
    ResetScrambler();
    for (uint8_t& b : payload)
        b = ScrambleByte('z');
    TByteStream stream(payload.data(), payload.size());
    ResetScrambler();
    ASSERT_NE(ReadContainerLine(buffer, 10, stream), nullptr);
    EXPECT_EQ(std::string(buffer), std::string(10, 'z'));
    EXPECT_EQ(buffer[10], '\0');
}

}  // namespace
