/*
 * Pins the byte layout of a firmware container: marker in bytes 0 to 24, version from 25, variant
 * character at 31, 131104 bytes in all. The last test covers the choice of a name by variant
 * character.
 */
#include "Container.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

TEST(Container, EmptyContainerIsMarkerAndZeros)
{
    const std::vector<uint8_t> c = MakeEmptyContainer();
    ASSERT_EQ(c.size(), 131104u);
    EXPECT_EQ(std::memcmp(c.data(), "ultimate value error ???\n", 25), 0);
    EXPECT_TRUE(std::all_of(c.begin() + 25, c.end(), [](uint8_t b) { return b == 0; }));
}

TEST(Container, MarkerTextHoldsTheMarkerAndTheOwnCopySign)
{
    EXPECT_EQ(std::strlen(MarkerText), 34u);
    EXPECT_EQ(std::strncmp(MarkerText, "ultimate value error ???\nStore!xxx", 34), 0);
    EXPECT_EQ(MarkerText[31], 'x');
    EXPECT_EQ(MarkerText[32], 'x');
}

TEST(Container, HeaderFieldsLieAtTheirOffsets)
{
    EXPECT_EQ(offsetof(ContainerHeader, VersionText), 25u);
    EXPECT_EQ(offsetof(ContainerHeader, VariantChar), 31u);
}

TEST(Container, VariantNames)
{
    // Just '1', '2' and '3' have names of their own here; the '0', 'B', 0 and 'x' cases share the
    // plain VEXO9_update.
    const struct {
        char variant;
        const char* name;
    } cases[] = {{'1', "VEXO9_race_update"}, {'2', "Flux_Cube_update"}, {'3', "QANT3_update"},
                 {'0', "VEXO9_update"},      {'B', "VEXO9_update"},     {'\0', "VEXO9_update"},
                 {'x', "VEXO9_update"}};
    for (const auto& c : cases)
        EXPECT_STREQ(VariantName(c.variant), c.name) << "variant 0x" << std::hex << int(c.variant);
}
