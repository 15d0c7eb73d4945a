// The start-up of the whole program on the portable side: the window title,
// the refusals and what closing the main window leaves behind.

#include "ContainerTestSupport.h"
#include "Desktop.h"
#include "MessageLoop.h"
#include "Main.h"
#include "ProgramRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The fresh prefix matters for the checks that no settings file exists: a file left by an earlier
// test would make them fail.
class Startup : public ::testing::Test {
protected:
    void SetUp() override { MakeFreshPrefix(); }
};

// Fills in only the version and the variant character of an otherwise empty container. That is
// enough for the window to open, so these tests need no firmware text.
std::vector<uint8_t> ContainerWithHeader(const std::string& version, char variant)
{
    std::vector<uint8_t> c = MakeEmptyContainer();
    // Copies as many bytes as version holds, zeros included, with no check of the length; callers
    // pass six.
    std::copy(version.begin(), version.end(), c.begin() + VersionTextOffset);
    c[VariantCharOffset] = static_cast<uint8_t>(variant);
    return c;
}

// Starts with the given container and closes the main window at once.
TProgramRun StartAndClose(std::vector<uint8_t> container)
{
    // The container is captured by reference, which holds because the parameter lives until
    // RunProgram returns.
    return RunProgram([&] {
        Desktop::SetResource("HEX_FILE", "HEX", container);
        MessageLoop::SetScript([] { Form1->Close(); });
    });
}

struct TitleCase {
    const char* name;
    // A std::string rather than a char pointer, because a version may contain zero bytes that must
    // reach the header.
    std::string version;  // six bytes, zeros included
    char variant;
    const char* title;
};

class StartupTitle : public Startup, public ::testing::WithParamInterface<TitleCase> {};

TEST_P(StartupTitle, NamesVariantVersionAndCharacter)
{
    const TitleCase& c = GetParam();
    const TProgramRun run = StartAndClose(ContainerWithHeader(c.version, c.variant));
    EXPECT_EQ(run.Caption, c.title);
}

// '1' and '2' choose product names of their own; the other characters here share VEXO9_update. The
// explicit length 6 keeps the bytes behind the zero in ShortVersion, and the title still stops at
// that zero and shows "20". A zero variant appears as a blank between the parentheses.
INSTANTIATE_TEST_SUITE_P(
    Startup, StartupTitle,
    ::testing::Values(TitleCase{"Race", "200822", '1', "VEXO9_race_update 200822  (1)"},
                      TitleCase{"VariantB", "200822", 'B', "VEXO9_update 200822  (B)"},
                      TitleCase{"Variant0", "200822", '0', "VEXO9_update 200822  (0)"},
                      TitleCase{"FluxCube", "210101", '2', "Flux_Cube_update 210101  (2)"},
                      TitleCase{"ShortVersion", std::string("20\0" "822", 6), '1', "VEXO9_race_update 20  (1)"},
                      // an empty container is refused, but its title is composed first
                      TitleCase{"NoVariantShownAsBlank", std::string(6, '\0'), '\0', "VEXO9_update   ( )"}),
    [](const ::testing::TestParamInfo<TitleCase>& info) { return std::string(info.param.name); });

TEST_F(Startup, EmptyContainerIsRefusedWithoutWritingSettings)
{
    const TProgramRun run = StartAndClose(MakeEmptyContainer());
    // True means the start ended the program itself. The scripted Close did not bring about the
    // end, so nothing was stored.
    EXPECT_TRUE(run.EndedByProgram);
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.MessageBoxes, std::vector<std::string>{"No HEX included"});
    EXPECT_FALSE(FileExists(SettingsFilePath()));
}

TEST_F(Startup, EmptyContainerIsRefusedAfterTheSettingsWereRead)
{
    // The values differ from the defaults 0, 0 and 1, so a rewrite with defaults would show up in
    // the comparison of the whole text.
    WriteText(SettingsFilePath(), "[BOOTLOADER]\r\nLeft=5\r\nTop=6\r\nComPort=3\r\n");
    const std::string before = ReadText(SettingsFilePath());
    const TProgramRun run = StartAndClose(MakeEmptyContainer());
    EXPECT_EQ(run.MessageBoxes, std::vector<std::string>{"No HEX included"});
    EXPECT_EQ(ReadText(SettingsFilePath()), before);
}

TEST_F(Startup, MissingResourceIsNamedInTheMessage)
{
    // No SetResource here, so the lookup by name fails. This message differs from the one for a
    // resource that is present but holds no firmware.
    const TProgramRun run = RunProgram([] { MessageLoop::SetScript([] { Form1->Close(); }); });
    EXPECT_TRUE(run.EndedByProgram);
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.MessageBoxes, std::vector<std::string>{"Resource HEX_FILE \n wasn't found !"});
    EXPECT_FALSE(FileExists(SettingsFilePath()));
}

// A resource too short to hold its header holds no firmware.
TEST_F(Startup, ContainerShorterThanItsHeaderHoldsNoFirmware)
{
    const std::vector<uint8_t> full = ContainerWithHeader("200822", '1');
    // 31 is one byte short of the 32-byte header and marks the boundary, together with the 32-byte
    // start below. An empty resource takes the same refusal as a partial header.
    for (size_t size : {size_t{0}, size_t{10}, size_t{31}}) {
        const TProgramRun run = StartAndClose(std::vector<uint8_t>(full.begin(), full.begin() + size));
        EXPECT_EQ(run.MessageBoxes, std::vector<std::string>{"No HEX included"}) << size << " bytes";
        EXPECT_EQ(run.ExitCode, 0);
    }
    // 32 bytes are a whole header: the window opens.
    const TProgramRun run = StartAndClose(std::vector<uint8_t>(full.begin(), full.begin() + 32));
    EXPECT_TRUE(run.MessageBoxes.empty());
    EXPECT_EQ(run.Caption, "VEXO9_race_update 200822  (1)");
}

TEST_F(Startup, ClosingWritesTheSettingsBeforeReleasingTheContainer)
{
    const TProgramRun run = StartAndClose(ContainerWithHeader("200822", '1'));
    EXPECT_FALSE(run.EndedByProgram);
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_TRUE(run.MessageBoxes.empty());
    // The complete list is compared, so an extra, missing or reordered event fails the test. The
    // three settings must be written while the container is still held, and the window is hidden
    // only after its release.
    const std::vector<std::string> expected = {
        "show VEXO9_race_update 200822  (1)",
        "ini-write BOOTLOADER Left=0",
        "ini-write BOOTLOADER Top=0",
        "ini-write BOOTLOADER ComPort=1",
        "resource-release HEX_FILE",
        "hide VEXO9_race_update 200822  (1)",
    };
    EXPECT_EQ(run.Events, expected);
}

// What the platform raises reaches the entry point, which shows it and
// returns 0.
TEST_F(Startup, PlatformErrorIsShownByTheApplication)
{
    const TProgramRun run = RunProgram([] {
        Desktop::SetResource("HEX_FILE", "HEX", ContainerWithHeader("200822", '1'));
        // The resource is set but cannot be loaded, unlike the missing one above. The error
        // travels up to the entry point, so the message is another one and EndedByProgram stays
        // false, while the exit code is 0 in both cases.
        Desktop::SetResourcesUnloadable(true);
        MessageLoop::SetScript([] { Form1->Close(); });
    });
    EXPECT_FALSE(run.EndedByProgram);
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.MessageBoxes, std::vector<std::string>{"Resource HEX_FILE not found"});
    EXPECT_FALSE(FileExists(SettingsFilePath()));
}

TEST(UpperCaseAscii, OnlyLettersAToZChange)
{
    // An array, not a pointer to a literal, because the text is changed in place. The two bytes
    // above 0x7F must stay as they are, whatever letters a code page assigns to them.
    char text[] = "hex_File az AZ 09 \xe4\xfc";
    UpperCaseAscii(text);
    EXPECT_STREQ(text, "HEX_FILE AZ AZ 09 \xe4\xfc");
}

}  // namespace
