/*
 * Checks the exact texts that LoadResultMessage and BlockCountMessage return. Each MessageCase
 * pairs a packed result and an error line with the text expected, and one parameterised test
 * compares them; the block-count texts are compared directly. Spelling and spacing count, since
 * whole strings are compared.
 */
#include "LoadMessage.h"

#include "HexFile.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct MessageCase {
    const char* name;
    int32_t result;
    int32_t errorLine;
    std::string text;
};

class LoadMessage : public ::testing::TestWithParam<MessageCase> {};

TEST_P(LoadMessage, Text)
{
    EXPECT_EQ(LoadResultMessage(GetParam().result, GetParam().errorLine), GetParam().text);
}

// The line's low 16 bits go in the lower half, the kind or column in the upper. Packed(70000,
// 0x6000) therefore carries only 4464, and the full line has to come from errorLine. In
// ForeignErrorLineIgnored the lower half is 9 and errorLine is 10, which do not match, so the text
// keeps 9.
constexpr int32_t Packed(int32_t line, int32_t kindOrColumn) { return (line & 0xFFFF) + kindOrColumn * 65536; }

INSTANTIATE_TEST_SUITE_P(
    Results, LoadMessage,
    ::testing::Values(
        MessageCase{"NoImage", LoadNoImage, 0, "Not enought memory !"},
        MessageCase{"UnexpectedEnd", LoadUnexpectedEnd, 0, "Unexpected end of file !"},
        MessageCase{"Overflow", Packed(12, 0x7000), 12, "Address space overflow (line:12) !"},
        MessageCase{"Checksum", Packed(7, 0x6000), 7, "Checksum error (line:7) !"},
        MessageCase{"UnknownType", Packed(3, 0x5000), 3, "Unknown rectype (line:3) !"},
        MessageCase{"FieldColumn", Packed(4, 18), 4, "Error in file (line:4, char:18) !"},
        MessageCase{"StartCodeColumn", Packed(65535, 1), 65535, "Error in file (line:65535, char:1) !"},
        MessageCase{"FullLineAbove65535", Packed(70000, 0x6000), 70000, "Checksum error (line:70000) !"},
        MessageCase{"Line65536", Packed(65536, 12), 65536, "Error in file (line:65536, char:12) !"},
        MessageCase{"LineFromResultAlone", Packed(9, 0x7000), 0, "Address space overflow (line:9) !"},
        MessageCase{"ForeignErrorLineIgnored", Packed(9, 0x5000), 10, "Unknown rectype (line:9) !"},
        MessageCase{"SuccessHasNoMessage", LoadOk, 0, ""}),
    [](const ::testing::TestParamInfo<MessageCase>& info) { return std::string(info.param.name); });

TEST(BlockCountMessage, Texts)
{
    EXPECT_EQ(BlockCountMessage(-1), "Not enought memory !");
    EXPECT_EQ(BlockCountMessage(0), "Empty hex file !");
    EXPECT_EQ(BlockCountMessage(1), "");
    EXPECT_EQ(BlockCountMessage(1008), "");
}

}  // namespace
