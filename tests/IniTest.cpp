/*
 * Tests the parsing of integers and the reading and writing of keys in INI text. The INI functions
 * take the whole text as a string and a write returns the changed text, so no file is needed.
 */
#include "IniInteger.h"
#include "IniText.h"

#include <gtest/gtest.h>

TEST(ParseIniInteger, Forms)
{
    // Hex forms may use all 32 bits, so $FFFFFFFF gives -1, while decimal 2147483648 is one above
    // INT32_MAX and fails.
    const struct {
        const char* text;
        bool ok;
        int32_t value;
    } cases[] = {
        {"0", true, 0},           {"123", true, 123},      {"-42", true, -42},
        {"+7", true, 7},          {"0x1F", true, 31},      {"0X1f", true, 31},
        {"$ff", true, 255},       {"-$10", true, -16},     {"$FFFFFFFF", true, -1},
        {"  12", true, 12},       {"2147483647", true, INT32_MAX},
        {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0}, {"", false, 0},          {"abc", false, 0},
        {"12abc", false, 0},      {"0x", false, 0},        {"$", false, 0},
        {"1 2", false, 0},        {"$100000000", false, 0}, {"-", false, 0},
    };
    for (const auto& c : cases) {
        // The 99 must survive a failed parse, so callers can preset a default.
        int32_t value = 99;
        EXPECT_EQ(ParseIniInteger(c.text, value), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(value, c.ok ? c.value : 99) << '"' << c.text << '"';
    }
}

TEST(IniText, ReadsKeysOfItsSectionOnly)
{
    // Section and key match in any case, and blanks around key and value are dropped.
    const std::string text = "[OTHER]\r\nLeft=5\r\n[bootloader]\r\n  left = 12 \r\nTop=-3\r\n";
    std::string value;
    ASSERT_TRUE(IniReadString(text, "BOOTLOADER", "Left", value));
    EXPECT_EQ(value, "12");
    ASSERT_TRUE(IniReadString(text, "BOOTLOADER", "Top", value));
    EXPECT_EQ(value, "-3");
    EXPECT_FALSE(IniReadString(text, "BOOTLOADER", "ComPort", value));
    EXPECT_FALSE(IniReadString("", "BOOTLOADER", "Left", value));
}

TEST(IniText, WritesCreateChangeAndAppend)
{
    std::string text = IniWriteString("", "BOOTLOADER", "Left", "0");
    EXPECT_EQ(text, "[BOOTLOADER]\r\nLeft=0\r\n");
    text = IniWriteString(text, "BOOTLOADER", "Top", "7");
    text = IniWriteString(text, "BOOTLOADER", "Left", "-20");
    EXPECT_EQ(text, "[BOOTLOADER]\r\nLeft=-20\r\nTop=7\r\n");

    // The new key goes before the blank line that separates the sections, not after it.
    text = IniWriteString("[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n", "A", "z", "3");
    EXPECT_EQ(text, "[A]\r\nx=1\r\nz=3\r\n\r\n[B]\r\ny=2\r\n");
}
